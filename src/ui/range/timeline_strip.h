#pragma once

#include "waveform.h"

#include <QImage>
#include <QSize>
#include <QWidget>

#include <optional>
#include <tuple>
#include <vector>

namespace velmora {

// The file as a strip: a row of thumbnails for video, filled in as they arrive, or a waveform for
// sound; the selected range in full colour and the rest dimmed. Its time axis runs inside its
// contents margins, which the range editor lines up with the sliders' handles. It shows the whole
// file or, zoomed in (Ctrl+wheel around the pointer), a stretch of it down to a frame every
// FRAME_PIXELS pixels, which the wheel or a drag with the right button pans.
class TimelineStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr double FRAME_PIXELS = 8.0;

    explicit TimelineStrip(QWidget* parent);

    void set_duration(double seconds);
    // Frames a second, which set how far the strip zooms in.
    void set_frame_rate(double rate);

    // The stretch shown: from view_start(), view_length() seconds long; all of the file at first.
    double view_start() const { return _view_start; }
    double view_length() const { return _view_length; }
    bool zoomed() const { return _view_length < _duration; }
    // Shows length seconds from start, within the file and the zoom's limits.
    void set_view(double start, double length);
    // Zooms in (a factor above 1) or out around a time, which stays where it is on the strip.
    void zoom(double factor, double around);
    void zoom_around_middle(double factor);
    void fit();
    void set_range(double start, double end);

    // Width over height of the video's picture, which sets how many thumbnails fit.
    void set_picture_aspect(double aspect);
    int thumbnail_count() const;
    // The size, in the screen's pixels, to ask ffmpeg for: one thumbnail's place.
    QSize thumbnail_box() const;
    // Empty places for thumbnail_count() thumbnails over the stretch shown, then one picture for
    // each as it arrives. Thumbnails of another stretch stay, at their own times, until replaced.
    void begin_thumbnails();
    void set_thumbnail(int index, const QImage& picture);
    int thumbnails_shown() const;

    // The video's keyframes, in seconds, as ticks along the strip's lower edge.
    void set_keyframes(std::vector<double> times);
    // How many places along the strip have a tick: at most one a pixel, however many keyframes.
    int keyframe_ticks() const;

    // Where play stands, as a line across the strip; below zero, none.
    void set_play_head(double seconds);
    double play_head() const { return _play_head; }

    void set_waveform(Waveform waveform);
    bool shows_waveform() const { return _waveform.has_value(); }

    // No thumbnails and no waveform.
    void clear();

signals:
    // The pointer pressed, moved while pressed, and let go, at these times of the file.
    void pressed_at(double seconds);
    void dragged_to(double seconds);
    void released();
    // The stretch shown has changed by a zoom or a pan (a new duration shows the whole file).
    void view_changed();
    // A new size gives another thumbnail count or size.
    void thumbnail_layout_changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double _seconds_at(double x) const;
    double _x_of(double seconds) const;
    double _least_length() const;
    struct Thumbnail {
        double from = 0.0;
        double to = 0.0;
        QImage picture;
    };
    void _paint_thumbnails(QPainter& painter) const;
    std::optional<std::pair<float, float>> _levels_at(int x) const;
    void _paint_waveform(QPainter& painter) const;
    void _paint_range(QPainter& painter) const;
    void _paint_keyframes(QPainter& painter) const;
    void _paint_play_head(QPainter& painter) const;
    const std::vector<int>& _ticks() const;

    double _duration = 0.0;
    double _start = 0.0;
    double _end = 0.0;
    double _aspect = 16.0 / 9.0;
    double _rate = 100.0;
    double _view_start = 0.0;
    double _view_length = 0.0;
    // A drag with the right button pans from where it was pressed.
    std::optional<std::pair<double, double>> _pan_from;
    double _play_head = -1.0;
    std::vector<Thumbnail> _thumbnails;
    // Thumbnails of the stretch shown before, drawn under the new ones until these arrive.
    std::vector<Thumbnail> _old_thumbnails;
    std::optional<Waveform> _waveform;
    std::vector<double> _keyframes;
    // The columns of the ticks, placed again when the strip's axis has changed.
    mutable std::vector<int> _tick_columns;
    mutable std::optional<std::tuple<QRect, double, double>> _ticks_placed_for;
};

} // namespace velmora
