#pragma once

#include "frames.h"

#include <QImage>
#include <QSize>
#include <QWidget>

class QLabel;
class QPainter;

namespace velmora {

class PictureView;

// ffmpeg's picture as the toolkit draws it.
QImage picture_from(const RgbImage& image);
// Draws the picture as large as fits the area, centred, at its own shape.
void draw_fitted(QPainter& painter, const QRectF& area, const QImage& picture);

// One end of the range as a picture, the frame that a cut begins or ends with, with its time
// code under it. Without a picture the area stays empty at its size.
class FramePreview : public QWidget {
    Q_OBJECT
public:
    FramePreview(const QString& object_name, const QString& accessible_name, QWidget* parent);

    // The picture area is this high and as wide as a 16:9 picture of that height.
    void set_picture_height(int height);
    // The size, in the screen's pixels, to ask ffmpeg for: the picture area's.
    QSize picture_box() const;

    // The frame for this time, and the time under it.
    void show_picture(const QImage& picture, double seconds);
    // No picture and no time.
    void clear();
    bool has_picture() const;

private:
    PictureView* _view;
    QLabel* _time;
};

} // namespace velmora
