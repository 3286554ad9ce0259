/*
 * Keeps decoded frames in memory by stretch, each running from one keyframe to the next, so that
 * neighbouring frames can be shown without decoding again. A lookup finds the stretch around a
 * time and, where it is missing, may ask for it through _want, which starts a read or leaves one
 * waiting. Pictures come in through _add while ffmpeg runs, and frames_arrived tells listeners to
 * look again. The list is ordered by last use, and its tail is dropped when the bytes pass the
 * budget. Without loaded media and known keyframes the lookups give nothing.
 */
#include "frame_store.h"

#include "frame_preview.h"
#include "frames.h"
#include "tool_runner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace velmora {

namespace {

// Frames of a time code lie up to a millisecond before their frame's start.
constexpr double FIELD_SLACK = 0.0011;
constexpr double TOLERANCE = 1e-6;
// One stretch may take a third of the budget; a longer one is kept at a smaller size.
constexpr qint64 STRETCH_SHARE = 3;
constexpr std::chrono::seconds READ_LIMIT{120};
constexpr int VIEWER_SETTLE_MS = 250;

} // namespace

FrameStore::FrameStore(QObject* parent) : QObject(parent), _runner(new ToolRunner(this)) {
    _viewer_settle.setSingleShot(true);
    _viewer_settle.setInterval(VIEWER_SETTLE_MS);
    // Each further growth restarts the timer, so a viewer being dragged larger reports once, with
    // the latest box.
    connect(&_viewer_settle, &QTimer::timeout, this, [this] {
        _grown_box = _viewer_box;
        emit viewer_grown();
    });
}

void FrameStore::set_viewer_box(QSize box) {
    _viewer_box = box;
    // Only growth by more than a quarter counts: from a width of 1000, 1250 does nothing and 1251
    // starts the timer. Other sizes simply apply to the next read.
    if (box.width() > _grown_box.width() * 5 / 4 || box.height() > _grown_box.height() * 5 / 4)
        _viewer_settle.start();
}

void FrameStore::clear() {
    _runner->cancel();
    _stretches.clear();
    // _bytes is the sum over the kept stretches, so it must be reset together with the list.
    _bytes = 0;
    _reading.reset();
    _queued.reset();
}

void FrameStore::load(const MediaInfo& media, const Tools& tools) {
    clear();
    _media.reset();
    // Media that shows no frames leaves _media empty, which makes _stretch_around refuse every
    // time.
    if (shows_frames(media))
        _media = media;
    _tools = tools;
    _grid = FrameGrid(media.frame_rate.value_or(100.0));
}

// The frames kept had their times from the grid before: they are read again on the new one.
void FrameStore::set_frame_grid(const FrameGrid& grid) {
    clear();
    _grid = grid;
    emit frames_arrived();
}

bool FrameStore::busy() const {
    return _runner->busy() || _queued.has_value() || _viewer_settle.isActive();
}

// The keyframe at or before seconds and the next one, where the keyframes there are known.
std::optional<std::pair<double, double>> FrameStore::_stretch_around(double seconds) const {
    const KeyframeIndex* index = _keyframes ? _keyframes->around(seconds) : nullptr;
    if (!_media || !index)
        return std::nullopt;
    // With the slack, 9.999 still finds a keyframe at 10.000, whose time code it may be.
    const std::optional<Keyframe> before = index->at_or_before(seconds + FIELD_SLACK);
    if (!before)
        return std::nullopt;
    const std::optional<Keyframe> after = index->after(before->time);
    // After the last keyframe the stretch runs to the end of the media.
    return std::pair(before->time, after ? after->time : _media->duration);
}

FrameStore::Stretch* FrameStore::_find(double from) {
    const auto found =
        std::ranges::find_if(_stretches, [from](const Stretch& s) { return std::abs(s.from - from) < TOLERANCE; });
    if (found == _stretches.end())
        return nullptr;
    // A lookup counts as a use. Splicing moves the list node itself, so pointers to stretches stay
    // valid.
    _stretches.splice(_stretches.begin(), _stretches, found);
    return &_stretches.front();
}

std::optional<QImage> FrameStore::first_from(double seconds, bool read_if_missing) {
    const auto bounds = _stretch_around(seconds);
    if (!bounds)
        return std::nullopt;
    if (Stretch* stretch = _find(bounds->first)) {
        const auto at = std::ranges::lower_bound(stretch->times, seconds - TOLERANCE);
        if (at != stretch->times.end())
            return stretch->pictures[std::size_t(at - stretch->times.begin())];
        // A stretch still being read, or one whose read ended short, is not asked for again here.
        if (!stretch->complete || _reading == bounds->first)
            return std::nullopt;
    }
    if (read_if_missing)
        _want(seconds);
    return std::nullopt;
}

// The frame before the first one from seconds: in the same stretch, or the last of the one before.
std::optional<QImage> FrameStore::last_before(double seconds, bool read_if_missing) {
    const auto bounds = _stretch_around(seconds - FIELD_SLACK);
    if (!bounds)
        return std::nullopt;
    if (Stretch* stretch = _find(bounds->first)) {
        const auto at = std::ranges::lower_bound(stretch->times, seconds - TOLERANCE);
        // The frame before is certain only once a frame at or after seconds has arrived, or the
        // whole stretch has. With frames up to 10.80 so far and 11.00 asked for, 10.80 would be
        // the wrong answer.
        const bool known = at != stretch->times.end() || (stretch->complete && bounds->second >= seconds - TOLERANCE);
        if (known && at != stretch->times.begin())
            return stretch->pictures[std::size_t(at - stretch->times.begin() - 1)];
        if (_reading == bounds->first)
            return std::nullopt;
    }
    if (read_if_missing)
        _want(seconds - FIELD_SLACK);
    return std::nullopt;
}

std::optional<FrameStore::Frames> FrameStore::frames_from(double seconds) {
    const auto bounds = _stretch_around(seconds);
    Stretch* stretch = bounds ? _find(bounds->first) : nullptr;
    if (!stretch || !stretch->complete)
        return std::nullopt;
    // Only a complete stretch gets here, so the frames have no gap before the end that goes with
    // them. The images share their pixels with the store.
    Frames from{{}, stretch->to};
    for (std::size_t i = 0; i < stretch->times.size(); ++i)
        if (stretch->times[i] >= seconds - TOLERANCE)
            from.frames.emplace_back(stretch->times[i], stretch->pictures[i]);
    return from;
}

void FrameStore::read_ahead(double seconds, int direction) {
    const auto bounds = _stretch_around(seconds);
    if (!bounds || !(bounds->second > bounds->first))
        return;
    const double middle = (bounds->first + bounds->second) / 2;
    // In a stretch from 10 to 12, moving forwards at 11.2 asks for the one that starts at 12; at
    // 10.5 it is still too early.
    if (direction > 0 && seconds >= middle && bounds->second < _media->duration)
        _want(bounds->second);
    else if (direction < 0 && seconds < middle && bounds->first > 0.0)
        _want(bounds->first - FIELD_SLACK);
}

// The stretch holding seconds is read next, unless it is kept or being read; a newer want
// replaces one that waited.
void FrameStore::_want(double seconds) {
    const auto bounds = _stretch_around(seconds);
    if (!bounds || _find(bounds->first) || _reading == bounds->first)
        return;
    if (_runner->busy()) {
        // Only one want waits, so quick jumps do not pile up reads of places already left.
        _queued = bounds;
        return;
    }
    _read(*bounds);
}

// Long stretches are kept smaller, so that one stretch fits its share of the budget.
QSize FrameStore::_box_for(double length) const {
    QSize box = (_viewer_box.isValid() ? _viewer_box : LARGEST_BOX).boundedTo(LARGEST_BOX);
    const double frames = std::max(length * _grid.rate(), 1.0);
    const double bytes = frames * box.width() * box.height() * 3.0;
    const double share = double(BUDGET_BYTES) / STRETCH_SHARE;
    if (bytes > share) {
        // Bytes grow with the area, so the sides shrink by the square root: four times the share
        // halves both. The floor of 16 pixels can leave a very long stretch above its share.
        const double scale = std::sqrt(share / bytes);
        box = QSize(std::max(16, int(box.width() * scale)), std::max(16, int(box.height() * scale)));
    }
    return box;
}

void FrameStore::_read(std::pair<double, double> bounds) {
    _reading = bounds.first;
    // The entry goes in before the tool starts, because _add looks it up and lookups can already
    // use its first frames.
    _stretches.push_front({bounds.first, bounds.second, {}, {}, false, 0});
    const QSize box = _box_for(bounds.second - bounds.first);
    // Both callbacks hold the stream, which carries what is left of one chunk over to the next.
    auto stream = std::make_shared<PictureStream>(box);
    ToolRequest request;
    request.command = build_stretch_command(_tools, _media->path, bounds.first, bounds.second - bounds.first, box);
    request.split = OutputSplit::Chunks;
    request.time_limit = READ_LIMIT;
    request.on_output = [this, stream, from = bounds.first](QByteArrayView chunk) {
        stream->feed(chunk);
        for (const RgbImage& picture : stream->take())
            _add(from, picture_from(picture));
        emit frames_arrived();
    };
    _runner->start(request, this, [this, stream, from = bounds.first](const Result<ToolExit>& outcome) {
        _reading.reset();
        // Searched for again by its start, since the stretch may have been dropped meanwhile.
        // After a failed read the frames that came stay, but the stretch is not marked complete.
        const auto found = std::ranges::find_if(_stretches, [from](const Stretch& s) { return s.from == from; });
        if (found != _stretches.end())
            found->complete = outcome.ok() && outcome->clean && stream->ended_whole();
        emit frames_arrived();
        // The waiting want is taken out before _want runs, which may put a new one there.
        if (const auto next = std::exchange(_queued, std::nullopt))
            _want(next->first);
    });
}

void FrameStore::_add(double from, QImage picture) {
    const auto found = std::ranges::find_if(_stretches, [from](const Stretch& s) { return s.from == from; });
    if (found == _stretches.end())
        return;
    const qint64 size = picture.sizeInBytes();
    // The count so far is the new picture's index, so pictures must arrive in playing order; times
    // then stays sorted, as the binary searches need.
    found->times.push_back(_grid.frame_start_from(from, int(found->times.size())));
    found->pictures.push_back(std::move(picture));
    found->bytes += size;
    _bytes += size;
    _trim_to_budget(&*found);
}

void FrameStore::_trim_to_budget(const Stretch* keep) {
    while (_bytes > BUDGET_BYTES && _stretches.size() > 1) {
        auto oldest = std::prev(_stretches.end());
        // The stretch being filled is spared even when it was used longest ago; the one before it
        // goes instead. A single stretch is kept even above the budget.
        if (&*oldest == keep)
            oldest = std::prev(oldest);
        _bytes -= oldest->bytes;
        _stretches.erase(oldest);
    }
}

} // namespace velmora
