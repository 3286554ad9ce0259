#include "preview_feed.h"

#include "frame_preview.h"
#include "frame_store.h"
#include "tool_runner.h"

#include <QTimer>

#include <chrono>

namespace velmora {

namespace {

// Far longer than the slowest exact frame, which decodes from the key frame before it.
constexpr std::chrono::seconds TIME_LIMIT{30};

} // namespace

PreviewFeed::PreviewFeed(FramePreview* preview, RangeHandle handle, QObject* parent)
    : QObject(parent), _preview(preview), _handle(handle), _runner(new ToolRunner(this)) {
    _store_read.setSingleShot(true);
    _store_read.setInterval(0);
    connect(&_store_read, &QTimer::timeout, this, [this] { _stored(_store_read_seconds, true); });
}

void PreviewFeed::load(const MediaInfo& media, const Tools& tools) {
    _runner->cancel();
    _running.reset();
    _waiting.reset();
    _store_read.stop();
    _media.reset();
    if (shows_frames(media))
        _media = media;
    _tools = tools;
    _preview->clear();
}

void PreviewFeed::set_store(FrameStore* store) {
    _store = store;
    connect(store, &FrameStore::frames_arrived, this, &PreviewFeed::_on_store_frames);
}

std::optional<QImage> PreviewFeed::_stored(double seconds, bool read_if_missing) const {
    if (!_store)
        return std::nullopt;
    return _handle == RangeHandle::Start ? _store->first_from(seconds, read_if_missing)
                                         : _store->last_before(seconds, read_if_missing);
}

// A frame from the store replaces whatever ffmpeg ran for an earlier place.
void PreviewFeed::_show_stored(double seconds, const QImage& picture) {
    _runner->cancel();
    _running.reset();
    _waiting.reset();
    _preview->show_picture(picture, seconds);
    emit pictured(picture, seconds);
    emit shown(seconds, true);
    _store->read_ahead(seconds, seconds >= _last_seconds ? 1 : -1);
    _last_seconds = seconds;
}

// The store's read reached the place whose exact frame ffmpeg is still decoding.
void PreviewFeed::_on_store_frames() {
    if (!_running || _running->seek != Seek::Exact)
        return;
    const double seconds = _running->seconds;
    if (const std::optional<QImage> picture = _stored(seconds, false))
        _show_stored(seconds, *picture);
}

// A resting handle's frame comes from the store, or else from ffmpeg at once, after which the
// store reads its stretch: reading all of it first would keep the user waiting for the frames
// after the one asked for.
void PreviewFeed::show(double seconds, bool settled) {
    if (!_media)
        return;
    if (const std::optional<QImage> picture = _stored(seconds, false)) {
        _show_stored(seconds, *picture);
        return;
    }
    _last_seconds = seconds;
    const Request wanted{seconds, settled ? Seek::Exact : Seek::KeyFrame};
    if (_running && _running->seek == Seek::KeyFrame && wanted.seek == Seek::KeyFrame) {
        _waiting = wanted;
        return;
    }
    _waiting.reset();
    _start(wanted);
}

// The end shows the last frame before it, which a cut to there ends with; while it moves, the
// key frame before it.
QSize PreviewFeed::_box() const {
    return _preview->picture_box().expandedTo(_viewer_box);
}

QStringList PreviewFeed::_command(const Request& request) const {
    const QSize box = _box();
    if (_handle == RangeHandle::End && request.seek == Seek::Exact) {
        const double window = request.wide ? WIDE_LAST_FRAME_WINDOW : narrow_last_frame_window(*_media);
        return build_last_frame_command(_tools, _media->path, request.seconds, window, box);
    }
    return build_frame_command(_tools, _media->path, request.seconds, box, request.seek);
}

void PreviewFeed::_start(const Request& request) {
    _running = request;
    _reader.emplace(_box());
    ToolRequest tool;
    tool.command = _command(request);
    tool.split = OutputSplit::Chunks;
    tool.time_limit = TIME_LIMIT;
    // Output past the largest picture is no picture: the run is given up at once.
    tool.on_output = [this](QByteArrayView chunk) {
        if (!_reader->feed(chunk)) {
            _runner->cancel();
            _running.reset();
            _preview->clear();
            QMetaObject::invokeMethod(this, &PreviewFeed::_next, Qt::QueuedConnection);
        }
    };
    _runner->start(tool, this, [this, request](const Result<ToolExit>& outcome) {
        _on_finished(request, outcome.ok() && outcome->clean);
    });
    emit requested(request.seconds, request.seek == Seek::Exact);
}

void PreviewFeed::_on_finished(const Request& request, bool ended_cleanly) {
    _running.reset();
    const Result<RgbImage> picture = ended_cleanly ? _reader->finish() : Result<RgbImage>(Failure{});
    if (picture) {
        const QImage shown_picture = picture_from(picture.value());
        _preview->show_picture(shown_picture, request.seconds);
        emit pictured(shown_picture, request.seconds);
        emit shown(request.seconds, request.seek == Seek::Exact);
        if (request.seek == Seek::Exact) {
            _store_read_seconds = request.seconds;
            _store_read.start();
        }
    } else if (ended_cleanly && _reader->empty() && _handle == RangeHandle::End && request.seek == Seek::Exact &&
               !request.wide && !_waiting) {
        _start({request.seconds, Seek::Exact, true});
        return;
    } else {
        _preview->clear();
    }
    _next();
}

void PreviewFeed::_next() {
    if (_waiting && !_running)
        _start(*std::exchange(_waiting, std::nullopt));
}

} // namespace velmora
