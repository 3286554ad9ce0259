#pragma once

#include "frame_steps.h"
#include "keyframes.h"
#include "media_probe.h"
#include "segment_bands.h"
#include "tools.h"

#include <QTimer>
#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {

class FramePreview;
class FrameStore;
class KeyframeReader;
class ObservableText;
class Player;
class PreviewFeed;
class SecondsSlider;
class StripFeed;
class TimelineStrip;
class Viewer;

enum class RangeHandle { Start, End };

// The range block: the Start and End fields with their one-frame buttons, the buttons that move
// Start to a keyframe, "Full clip", the previews of both ends on either side of the sliders, the
// timeline strip between the sliders with the video's keyframes on it, and the clip length. The fields are the truth: a
// slider, a step or a press on the strip writes its field, and a write of either field sets both sliders from both
// fields.
class RangeEditor : public QWidget {
    Q_OBJECT
public:
    explicit RangeEditor(QWidget* parent);

    // Spans the sliders and the strip over the file and selects all of it; the previews and the
    // strip show its pictures or its sound, from the tools found for its loading.
    void load(const MediaInfo& media, const Tools& tools);
    // The whole file again; nothing before a file is loaded.
    void select_full();
    // Start and End at these times (a range of the list chosen); nothing before a file is loaded.
    void select(double start, double end);
    // The list's ranges on the strip.
    void show_segments(const SegmentBands& bands);

    // Both fields as seconds, or none when either does not read as a time.
    std::optional<std::pair<double, double>> parsed_range() const;

    // The video's keyframes as far as they are known yet.
    const KnownKeyframes& keyframes() const;
    KeyframeReader* keyframe_reader() const { return _keyframe_reader; }
    QPushButton* keyframe_button(KeyframeStep step) const;
    // Moves Start to the keyframe before or after it, where one is known.
    void step_to_keyframe(KeyframeStep step);
    // Whether the cut starts with the frame at Start (a frame-accurate cut) rather than at the
    // keyframe before it, which decides how a keyframe's time is rounded for the field.
    void set_frame_accurate(bool frame_accurate);
    // How far before Start a plain lossless cut of the file looks for its keyframe.
    void set_lossless_seek_lead(double seconds) { _seek_lead = seconds; }

    // Playing. Space: from Start to End, or up to End when End moved last; around a handle: two
    // seconds either side of it; J and L: backwards and forwards from where play stands, faster
    // with each press; K stops; I and O put Start and End where play stands.
    void toggle_play();
    void play_around(RangeHandle handle);
    void shuttle(int direction);
    void stop_playing();
    void mark(RangeHandle handle);
    Player* player() const { return _player; }
    FrameStore* frame_store() const { return _store; }
    // The strip zoomed in (a factor above 1) or out around its middle, or the whole file again.
    void zoom_timeline(double factor);
    void fit_timeline();
    // Whether the large viewer is shown, for a video.
    bool shows_viewer() const;

signals:
    // A handle stands at a new place, or has come to rest where it was moving: settled is false
    // while it is dragged or a step key is held down, until it is let go or stays put a moment.
    void handle_moved(RangeHandle handle, double seconds, bool settled);
    // More of the keyframes is known, or they were dropped for another file.
    void keyframes_changed();
    // Start's field was written, by the user or the program, whether or not it holds a time.
    void start_edited();
    // The same for End's.
    void end_edited();
    // Something to tell the user once, on the status line.
    void notice(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _build_heading();
    QWidget* _build_times();
    QWidget* _build_field_group(RangeHandle handle, QWidget* parent);
    QWidget* _build_track();
    void _bind();
    void _bind_viewer();
    void _bind_player();
    void _play(double from, double to, int speed);
    void _show_play_state();
    void _line_up_timeline();

    SecondsSlider* _slider(RangeHandle handle) const;
    std::optional<RangeHandle> _handle_of(QObject* control) const;
    void _show_range(double start, double end);
    void _on_start_slider(double value);
    void _on_end_slider(double value);
    void _sync_from_entries();
    void _update_clip_length();

    // The user's moves of a handle: to a time, by frames or seconds from where it stands.
    void _move_handle(RangeHandle handle, double seconds, bool settled);
    void _step_frames(RangeHandle handle, int frames, bool settled);
    bool _step_by_key(RangeHandle handle, const QKeyEvent& key, bool in_field);
    double _snapped(double seconds) const;
    void _tidy_field(RangeHandle handle);
    void _use_frame_times();
    void _on_timeline_pressed(double seconds);
    void _report_positions(bool settled);
    std::optional<double> _keyframe_target(KeyframeStep step) const;
    void _update_keyframe_buttons();

    ObservableText* _start_var = nullptr;
    ObservableText* _end_var = nullptr;
    QLineEdit* _start_entry = nullptr;
    QLineEdit* _end_entry = nullptr;
    QPushButton* _full_btn = nullptr;
    SecondsSlider* _start_slider = nullptr;
    SecondsSlider* _end_slider = nullptr;
    TimelineStrip* _timeline = nullptr;
    FramePreview* _start_preview = nullptr;
    FramePreview* _end_preview = nullptr;
    PreviewFeed* _start_feed = nullptr;
    PreviewFeed* _end_feed = nullptr;
    StripFeed* _strip_feed = nullptr;
    QLabel* _duration_label = nullptr;
    Viewer* _viewer = nullptr;
    Player* _player = nullptr;
    FrameStore* _store = nullptr;
    QPushButton* _play_btn = nullptr;
    QPushButton* _around_start = nullptr;
    QPushButton* _around_end = nullptr;
    QPushButton* _side_by_side = nullptr;
    QPushButton* _fit_btn = nullptr;
    RangeHandle _last_moved = RangeHandle::Start;
    QPushButton* _previous_keyframe = nullptr;
    QPushButton* _next_keyframe = nullptr;
    KeyframeReader* _keyframe_reader = nullptr;
    bool _frame_accurate = false;
    double _seek_lead = 0.0;

    std::optional<MediaInfo> _media;
    FrameGrid _grid;
    // Reports from the field rules while a handle is dragged or a key is held are not settled.
    bool _moving = false;
    bool _reports_paused = false;
    std::optional<RangeHandle> _timeline_handle;
    QTimer _resting;
    int _wheel_angle = 0;
    struct Reported {
        double seconds = -1.0;
        bool settled = false;
    };
    Reported _reported_start;
    Reported _reported_end;
};

} // namespace velmora
