#include "strip_feed.h"

#include "frame_preview.h"
#include "timeline_strip.h"
#include "tool_runner.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <memory>

namespace velmora {

namespace {

constexpr std::size_t CACHED_STRIPS = 12;
constexpr int RESIZE_SETTLE_MS = 200;
// A zoom or pan is built once the wheel or the drag pauses this long.
constexpr int VIEW_SETTLE_MS = 60;
// A zoomed waveform has two spans a pixel.
constexpr int SPANS_PER_PIXEL = 2;
constexpr std::chrono::seconds THUMBNAIL_TIME_LIMIT{30};
// One run decodes all of its group at once: a bound keeps its memory and its command line small
// where a wide strip of a tall video has many thumbnails.
constexpr std::size_t LARGEST_GROUP = 10;
// Spans of the waveform: more than the widest strip has pixels.
constexpr int WAVEFORM_SPANS = 4096;

// A few at once: each ffmpeg decodes on a core of its own.
int parallel_runs() {
    return std::clamp(QThread::idealThreadCount(), 2, 4);
}

std::chrono::milliseconds waveform_time_limit(const WaveformPart& part) {
    return std::chrono::seconds(60) + std::chrono::milliseconds(static_cast<qint64>(part.length * 100.0));
}

// Starting ffmpeg costs more than decoding one small picture: each runner writes one group of
// the strip, unless the groups would grow too large.
std::size_t group_count(std::size_t thumbnails, std::size_t runners) {
    const std::size_t bounded = (thumbnails + LARGEST_GROUP - 1) / LARGEST_GROUP;
    return std::min(std::max(runners, bounded), thumbnails);
}

template <typename Value> const Value* cached(const std::list<std::pair<QString, Value>>& cache, const QString& key) {
    const auto found = std::find_if(cache.begin(), cache.end(), [&](const auto& entry) { return entry.first == key; });
    return found == cache.end() ? nullptr : &found->second;
}

template <typename Value> void keep(std::list<std::pair<QString, Value>>& cache, const QString& key, Value value) {
    cache.remove_if([&](const auto& entry) { return entry.first == key; });
    cache.emplace_front(key, std::move(value));
    if (cache.size() > CACHED_STRIPS)
        cache.pop_back();
}

} // namespace

StripFeed::StripFeed(TimelineStrip* strip, QObject* parent) : QObject(parent), _strip(strip) {
    for (int i = 0; i < parallel_runs(); ++i)
        _runners.push_back(new ToolRunner(this));
    _resized.setSingleShot(true);
    connect(_strip, &TimelineStrip::thumbnail_layout_changed, this, [this] { _resized.start(RESIZE_SETTLE_MS); });
    // The stretch shown changed: its thumbnails or its waveform are read anew.
    connect(_strip, &TimelineStrip::view_changed, this, [this] {
        if (_media && !_resized.isActive() && _view_key() != _building_key)
            _resized.start(VIEW_SETTLE_MS);
    });
    connect(&_resized, &QTimer::timeout, this, [this] {
        if (_media && _view_key() != _building_key)
            _build(false);
    });
}

void StripFeed::load(const MediaInfo& media, const Tools& tools) {
    _media = media;
    _tools = tools;
    _build(true);
}

void StripFeed::_stop() {
    for (ToolRunner* runner : _runners)
        runner->cancel();
    ++_build_count;
    _outstanding = 0;
    _plan = {};
    _waiting.clear();
    _building_key.clear();
}

// A file, its size and its time of change: another file of the same name is another file.
QString StripFeed::_file_key() const {
    const QFileInfo file(_media->path);
    return QStringLiteral("%1|%2|%3").arg(_media->path).arg(file.size()).arg(file.lastModified().toMSecsSinceEpoch());
}

// The stretch shown, and for thumbnails their count and size.
QString StripFeed::_view_key() const {
    const QString view =
        QStringLiteral("%1|%2+%3").arg(_file_key()).arg(_strip->view_start()).arg(_strip->view_length());
    if (!shows_frames(*_media))
        return _strip->zoomed() ? view + QStringLiteral("|%1").arg(_strip->contentsRect().width()) : view;
    const QSize box = _strip->thumbnail_box();
    return QStringLiteral("%1|%2|%3x%4").arg(view).arg(_strip->thumbnail_count()).arg(box.width()).arg(box.height());
}

// A new file starts from an empty strip; a new stretch of the same file keeps what is shown
// until its own pictures or sound replace it.
void StripFeed::_build(bool new_file) {
    _stop();
    if (new_file)
        _strip->clear();
    if (!(_media->duration > 0.0))
        return;
    if (shows_frames(*_media))
        _build_thumbnails();
    else if (_media->audio_codec)
        _build_waveform();
}

void StripFeed::_build_thumbnails() {
    _building_key = _view_key();
    _strip->begin_thumbnails();
    if (const Thumbnails* seen = cached(_thumbnail_cache, _building_key)) {
        for (std::size_t i = 0; i < seen->size(); ++i)
            _strip->set_thumbnail(int(i), (*seen)[i]);
        emit completed();
        return;
    }
    _plan = plan_thumbnails(_strip->view_start(), _strip->view_length(), _strip->thumbnail_count());
    _box = _strip->thumbnail_box();
    _thumbnails.assign(_plan.times.size(), QImage());
    _queue_groups();
    for (ToolRunner* runner : _runners)
        _take_next_group(runner);
}

// Groups of equal size, give or take one, in the strip's order.
void StripFeed::_queue_groups() {
    const std::size_t places = _plan.times.size();
    // A short stretch is decoded once, by one run, for all its places.
    const std::size_t groups = _reads_span() ? std::min<std::size_t>(places, 1) : group_count(places, _runners.size());
    std::size_t first = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t count = places / groups + (g < places % groups ? 1 : 0);
        _waiting.push_back({first, count});
        first += count;
    }
}

void StripFeed::_take_next_group(ToolRunner* runner) {
    if (_waiting.empty())
        return;
    const Group group = _waiting.front();
    _waiting.pop_front();
    const auto first_time = _plan.times.begin() + std::ptrdiff_t(group.first);
    const std::vector<double> times(first_time, first_time + std::ptrdiff_t(group.count));
    auto reader = std::make_shared<FrameReader>(side_by_side_box(_box, int(group.count)));
    ToolRequest request;
    request.command = _reads_span() && group.count == _plan.times.size()
                          ? build_span_frames_command(_tools, _media->path, _strip->view_start(), _strip->view_length(),
                                                      int(group.count), _box)
                          : build_frames_command(_tools, _media->path, times, _box, _plan.seek);
    request.split = OutputSplit::Chunks;
    request.time_limit = THUMBNAIL_TIME_LIMIT * qint64(group.count);
    request.on_output = [reader](QByteArrayView chunk) { reader->feed(chunk); };
    ++_outstanding;
    runner->start(request, this, [this, reader, group](const Result<ToolExit>& outcome) {
        --_outstanding;
        _on_group(group, outcome.ok() && outcome->clean ? reader->finish() : Result<RgbImage>(Failure{}));
        // A failed group leaves its thumbnails to one run each, for any runner that is free.
        for (ToolRunner* free : _runners)
            if (!free->busy())
                _take_next_group(free);
        _finish_if_done();
    });
}

// A group writes nothing when one of its times has no picture (past the end of the video): then
// each of its thumbnails is tried alone, so that the others still show.
void StripFeed::_on_group(Group group, const Result<RgbImage>& row) {
    const Result<std::vector<RgbImage>> pictures =
        row ? split_side_by_side(row.value(), int(group.count), _box) : Result<std::vector<RgbImage>>(Failure{});
    if (pictures) {
        for (std::size_t k = 0; k < group.count; ++k)
            _show_thumbnail(group.first + k, pictures.value()[k]);
        return;
    }
    if (group.count > 1)
        for (std::size_t k = 0; k < group.count; ++k)
            _waiting.push_back({group.first + k, 1});
}

void StripFeed::_show_thumbnail(std::size_t index, const RgbImage& picture) {
    _thumbnails[index] = picture_from(picture);
    _strip->set_thumbnail(int(index), _thumbnails[index]);
    emit thumbnail_shown(int(index));
}

// The whole file in WAVEFORM_SPANS spans; zoomed in, the stretch shown, at two spans a pixel.
void StripFeed::_build_waveform() {
    _building_key = _view_key();
    if (const Waveform* seen = cached(_waveform_cache, _building_key)) {
        _strip->set_waveform(*seen);
        emit completed();
        return;
    }
    const double start = _strip->zoomed() ? _strip->view_start() : 0.0;
    const double length = _strip->zoomed() ? _strip->view_length() : _media->duration;
    const int spans = _strip->zoomed() ? std::max(_strip->contentsRect().width(), 1) * SPANS_PER_PIXEL : WAVEFORM_SPANS;
    _waveform = Waveform{};
    _waveform.peaks.assign(std::size_t(spans), 0.0f);
    _waveform.start = start;
    _waveform.length = _strip->zoomed() ? length : 0.0;
    if (!_strip->zoomed())
        _strip->set_waveform(_waveform);
    const std::vector<WaveformPart> parts = plan_waveform(start, length, int(_runners.size()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto reader = std::make_shared<PeakReader>(start, length, spans, parts[i]);
        ToolRequest request;
        request.command = build_waveform_command(_tools, _media->path, parts[i]);
        request.split = OutputSplit::Chunks;
        request.time_limit = waveform_time_limit(parts[i]);
        ToolRunner* runner = _runners[i];
        // More sound than the part holds is no waveform: the run is given up at once.
        request.on_output = [this, reader, runner, build = _build_count](QByteArrayView chunk) {
            if (reader->feed(chunk))
                return;
            runner->cancel();
            QMetaObject::invokeMethod(
                this,
                [this, build] {
                    if (build == _build_count)
                        _on_waveform_part(Failure{});
                },
                Qt::QueuedConnection);
        };
        ++_outstanding;
        runner->start(request, this, [this, reader](const Result<ToolExit>& outcome) {
            _on_waveform_part(outcome.ok() && outcome->clean ? reader->finish() : Result<Waveform>(Failure{}));
        });
    }
}

void StripFeed::_on_waveform_part(const Result<Waveform>& part) {
    --_outstanding;
    if (part) {
        _waveform.merge(part.value());
        _strip->set_waveform(_waveform);
    }
    _finish_if_done();
}

bool StripFeed::_reads_span() const {
    return _strip->zoomed() && _strip->view_length() <= SPAN_READ_SECONDS && _plan.times.size() > 1;
}

bool StripFeed::_building() const {
    return _outstanding > 0 || !_waiting.empty();
}

// A new size or stretch waiting to settle is coming too.
bool StripFeed::busy() const {
    return _building() || _resized.isActive();
}

// A strip is kept once built, even while a resize settles: the strip may keep its size, and
// the file then shows at once when it comes back.
void StripFeed::_finish_if_done() {
    if (_building())
        return;
    if (shows_frames(*_media))
        keep(_thumbnail_cache, _building_key, _thumbnails);
    else
        keep(_waveform_cache, _building_key, _waveform);
    emit completed();
}

} // namespace velmora
