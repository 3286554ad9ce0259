#pragma once

#include "range_editor.h"

#include <QImage>
#include <QSize>
#include <QWidget>

namespace velmora {

// The large picture above the range: the frame at the handle that moved last, the frame that
// plays, or the frames at Start and End side by side. It grows with the window, and each picture
// keeps its own shape (a portrait phone video stands upright in the middle).
class Viewer : public QWidget {
    Q_OBJECT
public:
    explicit Viewer(QWidget* parent);

    void set_side_by_side(bool side_by_side);
    bool side_by_side() const { return _side_by_side; }
    // The picture of a handle's frame; shown alone it becomes the one shown.
    void show_handle_picture(RangeHandle handle, const QImage& picture);
    // The frame that plays; it stays until a handle's picture or a clear replaces it.
    void show_playing(const QImage& picture);
    void clear();

    // What shows alone, or the handle's picture side by side.
    const QImage& shown() const { return _shown; }
    const QImage& handle_picture(RangeHandle handle) const;
    // The size, in the screen's pixels, of one picture's place: ffmpeg's pictures for it fit.
    QSize picture_box() const;
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

signals:
    void picture_box_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool _side_by_side = false;
    QImage _shown;
    QImage _start;
    QImage _end;
};

} // namespace velmora
