#include "player.h"

#include "frame_preview.h"
#include "frame_store.h"
#include "playback.h"
#include "tool_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace velmora {

namespace {

// Pictures are decoded a second of the file at a time, and the next second once less than half
// of one is left; the sound four seconds at a time, and the next once less than two are left.
constexpr double PICTURE_STRETCH = 1.0;
constexpr double PICTURE_LEAD = 0.5;
constexpr double SOUND_STRETCH = 4.0;
constexpr double SOUND_LEAD = 2.0;
constexpr int TICK_MS = 4;
// Larger pictures cost more to decode and keep than a viewer shows of them while they move.
constexpr QSize LARGEST_PLAYING_BOX{960, 540};
constexpr std::chrono::seconds RUN_LIMIT{60};

QSize playing_box(QSize box) {
    return box.isValid() ? box.boundedTo(LARGEST_PLAYING_BOX) : LARGEST_PLAYING_BOX;
}

} // namespace

Player::Player(QObject* parent)
    : QObject(parent), _picture_runner(new ToolRunner(this)), _sound_runner(new ToolRunner(this)) {
    _ticks.setInterval(TICK_MS);
    _ticks.setTimerType(Qt::PreciseTimer);
    connect(&_ticks, &QTimer::timeout, this, &Player::_tick);
}

Player::~Player() = default;

void Player::load(const MediaInfo& media, const Tools& tools) {
    stop();
    _media = media;
    _tools = tools;
    _grid = FrameGrid(shows_frames(media) ? *media.frame_rate : 100.0);
    _position = 0.0;
}

bool Player::_with_sound() const {
    return _speed == 1 && _media && _media->audio_codec.has_value();
}

// The sound module loads on the first play that has sound, and says once why there is none.
void Player::_open_sound() {
    if (_sound_tried)
        return;
    _sound_tried = true;
    SoundOpening opening = open_sound_output();
    _sound = std::move(opening.output);
    _silent = !_sound;
    if (_silent)
        emit no_sound(opening.failure);
}

void Player::play(double from, double to, int speed) {
    stop();
    if (!_media || speed == 0 || (speed > 0 ? to <= from : to >= from))
        return;
    _playing = true;
    _speed = speed;
    _from = from;
    _to = to;
    _position = from;
    _dropped = 0;
    _shown = 0;
    _pictures_next = from;
    _pictures_done = !shows_frames(*_media);
    _sound_next = from;
    _sound_done = !_with_sound();
    if (_with_sound()) {
        _open_sound();
        if (_sound && !_sound->start(PLAYBACK_SAMPLE_RATE)) {
            _sound.reset();
            _silent = true;
            emit no_sound(QStringLiteral("the sound device refused the sound"));
        }
    }
    if (_speed == 1)
        _start_with_stored_frames();
    _request_pictures();
    _request_sound();
    _ticks.start();
}

// The store's frames of the stretch play first, at once, and ffmpeg decodes from its end on.
void Player::_start_with_stored_frames() {
    const std::optional<FrameStore::Frames> stored = _store ? _store->frames_from(_from) : std::nullopt;
    if (!stored || stored->frames.empty() || _pictures_done)
        return;
    for (const auto& [seconds, picture] : stored->frames)
        if (seconds < _to)
            _frames.push_back({seconds, picture});
    _pictures_next = std::min(stored->until, _to);
    _pictures_done = _pictures_next >= _to;
}

// Sound that comes after the pictures have started joins them where they are: what would have
// played meanwhile is left out, so that the pictures and the sound stay together.
void Player::_skip_late_sound() {
    if (_pcm_written > 0 || _pcm.isEmpty())
        return;
    const double late = std::max(_clock() - _from, 0.0);
    const qsizetype skip = std::min(qsizetype(late * PLAYBACK_SAMPLE_RATE) * 4, _pcm.size() / 4 * 4);
    _pcm.remove(0, skip);
    _pcm_written += skip;
}

void Player::stop() {
    if (!_playing)
        return;
    _finish(_position);
}

void Player::_finish(double at) {
    _playing = false;
    _clock_running = false;
    _ticks.stop();
    _picture_runner->cancel();
    _sound_runner->cancel();
    if (_sound)
        _sound->stop();
    _frames.clear();
    _backwards.clear();
    _pcm.clear();
    _pcm_written = 0;
    _position = at;
    emit moved(at);
    emit stopped(at);
}

// The next second in the direction of play, its frames' times from the frame grid.
void Player::_request_pictures() {
    if (_pictures_done || _picture_runner->busy())
        return;
    const double reach = PICTURE_STRETCH * std::abs(_speed);
    const double from = _speed > 0 ? _pictures_next : std::max(_pictures_next - reach, 0.0);
    const double length = _speed > 0 ? std::min(reach, _to - from) : _pictures_next - from;
    if (length <= 0.0) {
        _pictures_done = true;
        return;
    }
    _pictures_next = _speed > 0 ? from + length : from;
    _pictures_done = _speed > 0 ? _pictures_next >= _to : _pictures_next <= std::max(_to, 0.0);
    auto stream = std::make_shared<PictureStream>(playing_box(_box));
    auto count = std::make_shared<int>(0);
    ToolRequest request;
    request.command = build_stretch_command(_tools, _media->path, from, length, playing_box(_box));
    request.split = OutputSplit::Chunks;
    request.time_limit = RUN_LIMIT;
    request.on_output = [this, stream, count, from](QByteArrayView chunk) {
        stream->feed(chunk);
        _on_pictures(from, *stream, *count);
    };
    _picture_runner->start(request, this, [this](const Result<ToolExit>&) {
        // Backwards, a stretch plays from its end: its frames join the queue once all are in.
        std::move(_backwards.rbegin(), _backwards.rend(), std::back_inserter(_frames));
        _backwards.clear();
        _request_pictures();
    });
}

void Player::_on_pictures(double from, PictureStream& stream, int& count) {
    std::deque<Frame>& queue = _speed > 0 ? _frames : _backwards;
    for (const RgbImage& picture : stream.take())
        queue.push_back({_grid.frame_start_from(from, count++), picture_from(picture)});
}

void Player::_request_sound() {
    if (_sound_done || _sound_runner->busy())
        return;
    const double length = std::min(SOUND_STRETCH, _to - _sound_next);
    if (length <= 0.0) {
        _sound_done = true;
        return;
    }
    const double from = _sound_next;
    _sound_next += length;
    _sound_done = _sound_next >= _to;
    ToolRequest request;
    request.command = build_sound_command(_tools, _media->path, from, length);
    request.split = OutputSplit::Chunks;
    request.time_limit = RUN_LIMIT;
    request.on_output = [this](QByteArrayView chunk) { _pcm.append(chunk); };
    _sound_runner->start(request, this, [this](const Result<ToolExit>&) { _request_sound(); });
}

// What the output takes of the sound decoded so far; what it took leaves the buffer.
void Player::_feed_sound() {
    if (!_sound || _pcm.isEmpty())
        return;
    _skip_late_sound();
    const qsizetype taken = _sound->write(_pcm);
    _pcm.remove(0, taken);
    _pcm_written += taken;
}

// The place heard (or, without sound, the wall clock's), from the moment the first picture or
// sound was there to play.
double Player::_clock() const {
    if (!_clock_running)
        return _from;
    // Until the first sound is written its output has no place to tell: the wall's clock runs.
    if (_sound && _with_sound() && _pcm_written > 0) {
        const double written = double(_pcm_written) / PLAYBACK_BYTES_PER_SECOND;
        return _from + std::max(written - double(_sound->queued_microseconds()) / 1e6, 0.0);
    }
    return _wall_base + _speed * double(_wall.nsecsElapsed()) / 1e9;
}

// Without sound the clock waits for pictures that are late, so that none is passed over unseen
// for want of decoding; the sound's clock runs on, and the pictures catch up with it.
void Player::_hold_for_pictures() {
    const bool coming = !(_pictures_done && !_picture_runner->busy());
    if (_frames.empty() && coming && !(_sound && _with_sound())) {
        _wall_base = _position;
        _wall.restart();
    }
}

void Player::_show_due_frames(double now) {
    std::optional<Frame> due;
    const auto is_due = [&](const Frame& frame) { return _speed > 0 ? frame.seconds <= now : frame.seconds >= now; };
    while (!_frames.empty() && is_due(_frames.front())) {
        if (due)
            ++_dropped;
        due = std::move(_frames.front());
        _frames.pop_front();
    }
    if (due) {
        ++_shown;
        emit picture(due->picture, due->seconds);
    }
}

void Player::_tick() {
    // The clock starts once the first picture is there, or for sound alone the first sound, or
    // once none will come.
    const bool pictures_ready = !_frames.empty() || (_pictures_done && !_picture_runner->busy());
    const bool sound_ready =
        !_pcm.isEmpty() || (_sound_done && !_sound_runner->busy()) || !_sound || shows_frames(*_media);
    if (!_clock_running && pictures_ready && sound_ready) {
        _clock_running = true;
        _wall_base = _from;
        _wall.start();
    }
    if (!_clock_running)
        return;
    _hold_for_pictures();
    _feed_sound();
    const double now = _clock();
    _show_due_frames(now);
    const bool ended = _speed > 0 ? now >= _to : now <= _to;
    if (ended) {
        _finish(_to);
        return;
    }
    _position = now;
    emit moved(now);
    const double ahead = _frames.empty() ? 0.0 : std::abs(_frames.back().seconds - now);
    if (ahead < PICTURE_LEAD * std::abs(_speed))
        _request_pictures();
    if (double(_pcm.size()) / PLAYBACK_BYTES_PER_SECOND < SOUND_LEAD)
        _request_sound();
}

} // namespace velmora
