#pragma once

#include "frame_steps.h"
#include "frames.h"
#include "media_probe.h"
#include "sound_output.h"
#include "tools.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

namespace velmora {

class FrameStore;
class ToolRunner;

// Plays a stretch of the loaded file: its pictures, decoded by ffmpeg a second at a time at the
// viewer's size, and its sound through the system's sound output, loaded on the first play.
// While the sound plays its output is the clock, so each picture shows when its sound is heard;
// without sound (no device, faster or backwards) the clock is the wall's. Only the next second is
// decoded ahead, which bounds the memory whatever the stretch's length.
class Player : public QObject {
    Q_OBJECT
public:
    explicit Player(QObject* parent);
    ~Player() override;

    void load(const MediaInfo& media, const Tools& tools);
    void set_frame_grid(const FrameGrid& grid) { _grid = grid; }
    // The size, in the screen's pixels, that the pictures fit.
    void set_picture_box(QSize box) { _box = box; }
    // Where the frames of stretches already read are kept: a play from inside one starts with them.
    void set_store(FrameStore* store) { _store = store; }

    // From one place to another, forwards or (a negative speed) backwards; speed 1 has sound.
    void play(double from, double to, int speed = 1);
    void stop();
    // Where the next play from "where play stands" starts, unless one is under way.
    void cue(double seconds) {
        if (!_playing)
            _position = seconds;
    }
    bool playing() const { return _playing; }
    int speed() const { return _speed; }
    // The place playing, or where the last play stopped.
    double position() const { return _position; }
    // Pictures that were due but passed over for a later one, in the last play.
    int dropped_frames() const { return _dropped; }
    int shown_frames() const { return _shown; }
    // The sound output was tried and there is none.
    bool silent() const { return _silent; }

signals:
    void picture(const QImage& picture, double seconds);
    void moved(double seconds);
    void stopped(double seconds);
    // Once, the first time a play finds no sound output.
    void no_sound(const QString& why);

private:
    struct Frame {
        double seconds = 0.0;
        QImage picture;
    };

    bool _with_sound() const;
    void _open_sound();
    void _start_with_stored_frames();
    void _skip_late_sound();
    void _request_pictures();
    void _on_pictures(double from, PictureStream& stream, int& count);
    void _request_sound();
    void _feed_sound();
    void _tick();
    double _clock() const;
    void _hold_for_pictures();
    void _show_due_frames(double now);
    void _finish(double at);

    ToolRunner* _picture_runner;
    ToolRunner* _sound_runner;
    QTimer _ticks;
    QElapsedTimer _wall;
    std::optional<MediaInfo> _media;
    Tools _tools;
    FrameGrid _grid;
    QSize _box;
    FrameStore* _store = nullptr;
    bool _playing = false;
    int _speed = 1;
    double _from = 0.0;
    double _to = 0.0;
    double _position = 0.0;
    bool _clock_running = false;
    double _wall_base = 0.0;
    // Pictures decoded ahead, in the order they play; where the next second starts.
    std::deque<Frame> _frames;
    std::deque<Frame> _backwards;
    double _pictures_next = 0.0;
    bool _pictures_done = false;
    // Sound decoded ahead, and how much of it the output has taken.
    QByteArray _pcm;
    qint64 _pcm_written = 0;
    double _sound_next = 0.0;
    bool _sound_done = false;
    std::unique_ptr<SoundOutput> _sound;
    bool _sound_tried = false;
    bool _silent = false;
    int _dropped = 0;
    int _shown = 0;
};

} // namespace velmora
