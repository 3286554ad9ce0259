// The range editor's viewer and player: what the large picture shows, and playing the range.
#include "range_editor.h"

#include "frame_store.h"
#include "player.h"
#include "preview_feed.h"
#include "seconds_slider.h"
#include "timeline_strip.h"
#include "viewer.h"

#include <QPushButton>

#include <algorithm>
#include <cstdlib>

namespace velmora {

namespace {

// Either side of a handle, to hear the cut.
constexpr double AROUND_SECONDS = 2.0;
// Ceiling for the doubling in shuttle: presses the same way run 1, 2, 4, 8 and then stay at 8.
constexpr int FASTEST = 8;

} // namespace

// Connects the two handle feeds, the viewer, the frame store and the player. The lambdas read
// members when they run, so they follow the current sliders and play state, not those at
// connection time.
void RangeEditor::_bind_viewer() {
    for (PreviewFeed* feed : {_start_feed, _end_feed}) {
        const RangeHandle handle = feed == _start_feed ? RangeHandle::Start : RangeHandle::End;
        // Handle pictures that arrive during play are dropped, so a late one can't replace the
        // picture being played.
        connect(feed, &PreviewFeed::pictured, this, [this, handle](const QImage& picture) {
            if (!_player->playing())
                _viewer->show_handle_picture(handle, picture);
        });
    }
    connect(_viewer, &Viewer::picture_box_changed, this, [this] {
        // A viewer that is not on screen hands out an empty size, and all four receivers get the
        // same box, so feeds, player and store agree on the picture size.
        const QSize box = _viewer->isVisible() ? _viewer->picture_box() : QSize();
        _start_feed->set_viewer_box(box);
        _end_feed->set_viewer_box(box);
        _player->set_picture_box(box);
        _store->set_viewer_box(box);
    });
    // Grown a quarter or more, the viewer shows the handles' frames fetched anew at its size.
    connect(_store, &FrameStore::viewer_grown, this, [this] {
        if (!_media || _player->playing())
            return;
        // The store is emptied before either feed asks again, so that frames held from the smaller
        // size can't answer the two requests.
        _store->clear();
        _start_feed->show(_start_slider->seconds(), true);
        _end_feed->show(_end_slider->seconds(), true);
    });
    connect(_side_by_side, &QPushButton::toggled, _viewer, &Viewer::set_side_by_side);
    // Play that stands still stands at the handle that moved last.
    connect(this, &RangeEditor::handle_moved, this, [this](RangeHandle handle, double seconds) {
        // Runs for unsettled moves too, since the slot leaves out the settled flag. toggle_play
        // reads this to choose between the whole range and its last two seconds.
        _last_moved = handle;
        _player->cue(seconds);
    });
}

void RangeEditor::zoom_timeline(double factor) {
    if (_media)
        _timeline->zoom_around_middle(factor);
}

void RangeEditor::fit_timeline() {
    _timeline->fit();
}

// isHidden tells whether the viewer itself is hidden, so this can be true while a parent window is
// not yet shown; the picture box above asks isVisible instead.
bool RangeEditor::shows_viewer() const {
    return !_viewer->isHidden();
}

void RangeEditor::_bind_player() {
    connect(_player, &Player::picture, _viewer, &Viewer::show_playing);
    connect(_player, &Player::moved, _timeline, &TimelineStrip::set_play_head);
    connect(_player, &Player::stopped, this, &RangeEditor::_show_play_state);
    connect(_player, &Player::no_sound, this, [this](const QString& why) {
        emit notice(QStringLiteral("No sound output (%1): playing without sound.").arg(why));
    });
    connect(_play_btn, &QPushButton::clicked, this, &RangeEditor::toggle_play);
    connect(_fit_btn, &QPushButton::clicked, this, &RangeEditor::fit_timeline);
    connect(_timeline, &TimelineStrip::view_changed, this, [this] { _fit_btn->setEnabled(_timeline->zoomed()); });
    connect(_around_start, &QPushButton::clicked, this, [this] { play_around(RangeHandle::Start); });
    connect(_around_end, &QPushButton::clicked, this, [this] { play_around(RangeHandle::End); });
}

void RangeEditor::_show_play_state() {
    _play_btn->setText(_player->playing() ? QStringLiteral("■ Stop") : QStringLiteral("▶ Play"));
}

// Every start of play here passes through this clamp, so callers may go past the file's ends:
// around a handle at 1 s, -1 to 3 becomes 0 to 3. A negative duration counts as zero, which keeps
// the clamp's bounds in order.
void RangeEditor::_play(double from, double to, int speed) {
    if (!_media)
        return;
    const double duration = std::max(_media->duration, 0.0);
    _player->play(std::clamp(from, 0.0, duration), std::clamp(to, 0.0, duration), speed);
    _show_play_state();
}

void RangeEditor::toggle_play() {
    if (_player->playing()) {
        stop_playing();
        return;
    }
    const double start = _start_slider->seconds();
    const double end = _end_slider->seconds();
    // With Start at 10 and End at 60 this plays 58 to 60; a range shorter than two seconds plays
    // from Start.
    if (_last_moved == RangeHandle::End)
        _play(std::max(start, end - AROUND_SECONDS), end, 1);
    else
        _play(start, end, 1);
}

void RangeEditor::play_around(RangeHandle handle) {
    const double at = _slider(handle)->seconds();
    _play(at - AROUND_SECONDS, at + AROUND_SECONDS, 1);
}

// From where play stands, to the file's end or its start; the same way again plays faster.
void RangeEditor::shuttle(int direction) {
    if (!_media)
        return;
    const int speed = _player->speed();
    // The sign of the speed is the direction of play. Standing still never counts as the same way,
    // so the first press starts at single speed.
    const bool same_way = _player->playing() && (speed > 0) == (direction > 0);
    // Backwards at -2 and pressed backwards again: 2 * 2 = 4, times -1 gives -4. A press the other
    // way drops to single speed at once.
    const int next = same_way ? std::min(std::abs(speed) * 2, FASTEST) * direction : direction;
    _play(_player->position(), direction > 0 ? _media->duration : 0.0, next);
}

void RangeEditor::stop_playing() {
    _player->stop();
    _show_play_state();
}

// The play position goes through _snapped and then moves the handle as a settled move of the
// user's.
void RangeEditor::mark(RangeHandle handle) {
    if (_media)
        _move_handle(handle, _snapped(_player->position()), true);
}

} // namespace velmora
