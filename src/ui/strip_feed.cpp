/*
 * Fills the timeline strip with thumbnails or a waveform, using several tool runs at once. load()
 * stores the media and starts a build, which first stops the one before. A build shows a cached
 * result at once or hands work to the runners, whose callbacks update the strip piece by piece.
 * _outstanding and _next tell when the last piece is in; the result is then cached under
 * _building_key and completed() is emitted.
 */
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

constexpr std::size_t CACHED_STRIPS = 6;
constexpr int RESIZE_SETTLE_MS = 200;
constexpr std::chrono::seconds THUMBNAIL_TIME_LIMIT{30};
// Spans of the waveform: more than the widest strip has pixels.
constexpr int WAVEFORM_SPANS = 4096;

// A few at once: each ffmpeg decodes on a core of its own.
int parallel_runs() {
    return std::clamp(QThread::idealThreadCount(), 2, 4);
}

std::chrono::milliseconds waveform_time_limit(const WaveformPart& part) {
    // A minute plus a tenth of the part's own length: a part of 600 seconds gets 60 + 60 = 120
    // seconds.
    return std::chrono::seconds(60) + std::chrono::milliseconds(static_cast<qint64>(part.length * 100.0));
}

// The pointer leads into the list, so it holds only until that entry is removed. A lookup does not
// move the entry forward.
template <typename Value>
const Value* cached(const std::list<std::pair<QString, Value>>& cache, const QString& key) {
    const auto found = std::find_if(cache.begin(), cache.end(), [&](const auto& entry) { return entry.first == key; });
    return found == cache.end() ? nullptr : &found->second;
}

// Removing the key first prevents duplicates. The newest entry goes in front, so a seventh key
// pushes out the one stored longest ago.
template <typename Value>
void keep(std::list<std::pair<QString, Value>>& cache, const QString& key, Value value) {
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
    _resized.setInterval(RESIZE_SETTLE_MS);
    // The timer restarts with each layout change, so this runs 200 ms after the last one.
    // Waveforms are left alone, as their span count does not depend on the strip's size.
    connect(&_resized, &QTimer::timeout, this, [this] {
        if (_media && shows_frames(*_media) && _thumbnails_key() != _building_key)
            _build();
    });
    connect(_strip, &TimelineStrip::thumbnail_layout_changed, &_resized, qOverload<>(&QTimer::start));
}

void StripFeed::load(const MediaInfo& media, const Tools& tools) {
    _media = media;
    _tools = tools;
    _build();
}

void StripFeed::_stop() {
    for (ToolRunner* runner : _runners)
        runner->cancel();
    // A failure queued by an earlier build carries the old number and is ignored, so it cannot
    // lower the new build's _outstanding.
    ++_build_count;
    _outstanding = 0;
    _plan = {};
    _next = 0;
    _building_key.clear();
}

// A file, its size and its time of change: another file of the same name is another file.
QString StripFeed::_file_key() const {
    const QFileInfo file(_media->path);
    return QStringLiteral("%1|%2|%3").arg(_media->path).arg(file.size()).arg(file.lastModified().toMSecsSinceEpoch());
}

QString StripFeed::_thumbnails_key() const {
    const QSize box = _strip->thumbnail_box();
    return QStringLiteral("%1|%2|%3x%4").arg(_file_key()).arg(_strip->thumbnail_count()).arg(box.width()).arg(box.height());
}

void StripFeed::_build() {
    _stop();
    _strip->clear();
    // The negated test also turns away NaN. The strip then stays empty and completed() is not
    // emitted.
    if (!(_media->duration > 0.0))
        return;
    if (shows_frames(*_media))
        _build_thumbnails();
    else if (_media->audio_codec)
        _build_waveform();
}

void StripFeed::_build_thumbnails() {
    _building_key = _thumbnails_key();
    _strip->begin_thumbnails();
    if (const Thumbnails* seen = cached(_thumbnail_cache, _building_key)) {
        for (std::size_t i = 0; i < seen->size(); ++i)
            _strip->set_thumbnail(int(i), (*seen)[i]);
        emit completed();
        return;
    }
    _plan = plan_thumbnails(_media->duration, _strip->thumbnail_count());
    // The size is held for the whole build, so command and reader agree on it even if the strip is
    // resized midway.
    _box = _strip->thumbnail_box();
    _thumbnails.assign(_plan.times.size(), QImage());
    for (ToolRunner* runner : _runners)
        _take_next_thumbnail(runner);
}

void StripFeed::_take_next_thumbnail(ToolRunner* runner) {
    if (_next >= _plan.times.size())
        return;
    // Advancing _next before the run starts gives each runner a different index. The callback
    // takes another, so faster runners do more of the work.
    const int index = int(_next++);
    auto reader = std::make_shared<FrameReader>(_box);
    ToolRequest request;
    request.command = build_frame_command(_tools, _media->path, _plan.times[std::size_t(index)], _box, _plan.seek);
    request.split = OutputSplit::Chunks;
    request.time_limit = THUMBNAIL_TIME_LIMIT;
    request.on_output = [reader](QByteArrayView chunk) { reader->feed(chunk); };
    ++_outstanding;
    runner->start(request, this, [this, runner, reader, index](const Result<ToolExit>& outcome) {
        --_outstanding;
        _on_thumbnail(index, outcome.ok() && outcome->clean ? reader->finish() : Result<RgbImage>(Failure{}));
        _take_next_thumbnail(runner);
        _finish_if_done();
    });
}

void StripFeed::_on_thumbnail(int index, const Result<RgbImage>& picture) {
    if (!picture)
        return;
    _thumbnails[std::size_t(index)] = picture_from(picture.value());
    _strip->set_thumbnail(index, _thumbnails[std::size_t(index)]);
    emit thumbnail_shown(index);
}

void StripFeed::_build_waveform() {
    _building_key = _file_key();
    if (const Waveform* seen = cached(_waveform_cache, _building_key)) {
        _strip->set_waveform(*seen);
        emit completed();
        return;
    }
    _waveform.peaks.assign(WAVEFORM_SPANS, 0.0f);
    _strip->set_waveform(_waveform);
    const std::vector<WaveformPart> parts = plan_waveform(_media->duration, int(_runners.size()));
    // Part i goes to runner i, so the plan may not hold more parts than there are runners.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto reader = std::make_shared<PeakReader>(_media->duration, WAVEFORM_SPANS, parts[i]);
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
            QMetaObject::invokeMethod(this, [this, build] {
                if (build == _build_count)
                    _on_waveform_part(Failure{});
            }, Qt::QueuedConnection);
        };
        ++_outstanding;
        runner->start(request, this, [this, reader](const Result<ToolExit>& outcome) {
            _on_waveform_part(outcome.ok() && outcome->clean ? reader->finish() : Result<Waveform>(Failure{}));
        });
    }
}

// A failed part merges nothing but still counts as finished, or the build would stay busy.
void StripFeed::_on_waveform_part(const Result<Waveform>& part) {
    --_outstanding;
    if (part) {
        _waveform.merge(part.value());
        _strip->set_waveform(_waveform);
    }
    _finish_if_done();
}

bool StripFeed::busy() const {
    // A waveform build leaves the plan empty, so only _outstanding counts there.
    return _outstanding > 0 || _next < _plan.times.size();
}

void StripFeed::_finish_if_done() {
    if (busy())
        return;
    // The key was taken when the build began, so after a resize midway the pictures are still
    // stored under the layout they were made for.
    if (shows_frames(*_media))
        keep(_thumbnail_cache, _building_key, _thumbnails);
    else
        keep(_waveform_cache, _building_key, _waveform);
    emit completed();
}

} // namespace velmora
