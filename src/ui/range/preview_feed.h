#pragma once

#include "frames.h"
#include "media_probe.h"
#include "range_editor.h"
#include "tools.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <optional>

namespace velmora {

class FramePreview;
class FrameStore;
class ToolRunner;

// Keeps one preview showing the frame at its handle: the key frame before it while the handle
// moves, which is quick, and the exact frame once the handle rests. One ffmpeg runs at a time.
// While the handle moves, the newest place waits for the key frame under way and replaces any
// place that waited before it, so the picture follows the handle at most one request behind; a
// resting handle replaces whatever runs (the latest wins).
class PreviewFeed : public QObject {
    Q_OBJECT
public:
    PreviewFeed(FramePreview* preview, RangeHandle handle, QObject* parent);

    // A new file: its pictures only from now on, and none for a file without them.
    void load(const MediaInfo& media, const Tools& tools);
    void show(double seconds, bool settled);
    // The large viewer's picture place: pictures are fetched to fit it too.
    void set_viewer_box(QSize box) { _viewer_box = box; }
    // Where stretches of frames are kept: a resting handle takes its frame from there, and so does
    // a moving one whose stretch was read.
    void set_store(FrameStore* store);
    // A picture is being fetched or waits to be, or its stretch is about to be read into the store.
    bool busy() const { return _running.has_value() || _waiting.has_value() || _store_read.isActive(); }

signals:
    // An ffmpeg run starts for this place, and the preview shows its picture; exact unless it is
    // the key frame before the place.
    void requested(double seconds, bool exact);
    void shown(double seconds, bool exact);
    // The picture shown, at the size fetched for the viewer.
    void pictured(const QImage& picture, double seconds);

private:
    struct Request {
        double seconds = 0.0;
        Seek seek = Seek::Exact;
        // The end's last frame, searched for over the wide window.
        bool wide = false;
    };

    QSize _box() const;
    QStringList _command(const Request& request) const;
    void _start(const Request& request);
    void _on_finished(const Request& request, bool ended_cleanly);
    void _next();
    std::optional<QImage> _stored(double seconds, bool read_if_missing) const;
    void _show_stored(double seconds, const QImage& picture);
    void _on_store_frames();

    FramePreview* _preview;
    RangeHandle _handle;
    ToolRunner* _runner;
    std::optional<MediaInfo> _media;
    Tools _tools;
    std::optional<Request> _running;
    std::optional<Request> _waiting;
    std::optional<FrameReader> _reader;
    QSize _viewer_box;
    FrameStore* _store = nullptr;
    double _last_seconds = 0.0;
    // Once an exact picture is on screen, the store reads its stretch.
    QTimer _store_read;
    double _store_read_seconds = 0.0;
};

} // namespace velmora
