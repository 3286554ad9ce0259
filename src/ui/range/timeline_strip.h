#pragma once

#include "segment_bands.h"
#include "waveform.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <optional>
#include <vector>

namespace velmora {

// The whole file as a strip: a row of thumbnails for video, filled in as they arrive, or a
// waveform for sound; the selected range in full colour and the rest dimmed. Its time axis runs
// inside its contents margins, which the range editor lines up with the sliders' handles.
class TimelineStrip : public QWidget {
    Q_OBJECT
public:
    explicit TimelineStrip(QWidget* parent);

    void set_duration(double seconds);
    void set_range(double start, double end);
    // The list's ranges, over the pictures in their colours.
    void set_segments(SegmentBands bands);
    const SegmentBands& segments() const { return _bands; }

    // Width over height of the video's picture, which sets how many thumbnails fit.
    void set_picture_aspect(double aspect);
    int thumbnail_count() const;
    // The size, in the screen's pixels, to ask ffmpeg for: one thumbnail's place.
    QSize thumbnail_box() const;
    // Empty places for thumbnail_count() thumbnails, then one picture for each as it arrives.
    void begin_thumbnails();
    void set_thumbnail(int index, const QImage& picture);
    int thumbnails_shown() const;

    // The video's keyframes, in seconds, as ticks along the strip's lower edge.
    void set_keyframes(std::vector<double> times);
    // How many places along the strip have a tick: at most one a pixel, however many keyframes.
    int keyframe_ticks() const;

    void set_waveform(Waveform waveform);
    bool shows_waveform() const { return _waveform.has_value(); }

    // No thumbnails and no waveform.
    void clear();

signals:
    // The pointer pressed, moved while pressed, and let go, at these times of the file.
    void pressed_at(double seconds);
    void dragged_to(double seconds);
    void released();
    // A new size gives another thumbnail count or size.
    void thumbnail_layout_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double _seconds_at(double x) const;
    double _x_of(double seconds) const;
    QRectF _slot(int index) const;
    void _paint_thumbnails(QPainter& painter) const;
    void _paint_waveform(QPainter& painter) const;
    void _paint_range(QPainter& painter) const;
    void _paint_keyframes(QPainter& painter) const;
    const std::vector<int>& _ticks() const;

    double _duration = 0.0;
    double _start = 0.0;
    double _end = 0.0;
    double _aspect = 16.0 / 9.0;
    std::vector<QImage> _thumbnails;
    std::optional<Waveform> _waveform;
    std::vector<double> _keyframes;
    SegmentBands _bands;
    // The columns of the ticks, placed again when the strip's axis has changed.
    mutable std::vector<int> _tick_columns;
    mutable std::optional<std::pair<QRect, double>> _ticks_placed_for;
};

} // namespace velmora
