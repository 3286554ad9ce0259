#pragma once

#include "frame_steps.h"
#include "keyframes.h"
#include "media_probe.h"
#include "tools.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <list>
#include <optional>
#include <vector>

namespace velmora {

class ToolRunner;

// The frames of the stretches between keyframes that stepping has visited, kept at the viewer's
// size (at most 640×360, less for long stretches) within a memory budget, the stretches used
// longest ago going first. An exact frame decodes from the keyframe before it anyway: reading the
// whole stretch in the same run gives every frame of it, so each further step inside it costs
// nothing, and the next stretch is read ahead while the user steps towards it.
class FrameStore : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 BUDGET_BYTES = 384LL * 1024 * 1024;
    static constexpr QSize LARGEST_BOX{640, 360};

    explicit FrameStore(QObject* parent);

    // A new file: nothing kept, nothing read.
    void load(const MediaInfo& media, const Tools& tools);
    void set_keyframes(const KnownKeyframes* keyframes) { _keyframes = keyframes; }
    void set_frame_grid(const FrameGrid& grid);
    // Nothing kept and nothing read, as for a grid or a viewer of another size.
    void clear();
    // A viewer a quarter larger than when it last grew says so once its size has settled.
    void set_viewer_box(QSize box);

    // The frame that a cut from seconds begins with, or that one ending at seconds ends with,
    // where its stretch has been read that far; asked, its stretch is read next otherwise.
    std::optional<QImage> first_from(double seconds, bool read_if_missing);
    std::optional<QImage> last_before(double seconds, bool read_if_missing);
    // The frames from seconds to the end of its stretch, where all of it has been read, and that
    // end: what a play from there shows while its own pictures are decoded.
    struct Frames {
        std::vector<std::pair<double, QImage>> frames;
        double until = 0.0;
    };
    std::optional<Frames> frames_from(double seconds);
    // Reads the stretch after (or before) the one holding seconds once a step is in the second
    // half of it towards that neighbour.
    void read_ahead(double seconds, int direction);

    qint64 bytes() const { return _bytes; }
    int stretches() const { return int(_stretches.size()); }
    // Reading, or about to read; or the viewer grew and its size is settling.
    bool busy() const;

signals:
    // More frames of a stretch are in.
    void frames_arrived();
    // The viewer grew a quarter or more and its size settled: the frames kept are smaller than it.
    void viewer_grown();

private:
    struct Stretch {
        double from = 0.0;
        double to = 0.0;
        std::vector<double> times;
        std::vector<QImage> pictures;
        bool complete = false;
        qint64 bytes = 0;
    };

    std::optional<std::pair<double, double>> _stretch_around(double seconds) const;
    Stretch* _find(double from);
    void _want(double seconds);
    void _read(std::pair<double, double> bounds);
    void _add(double from, QImage picture);
    void _trim_to_budget(const Stretch* keep);
    QSize _box_for(double length) const;

    ToolRunner* _runner;
    std::optional<MediaInfo> _media;
    Tools _tools;
    const KnownKeyframes* _keyframes = nullptr;
    FrameGrid _grid;
    QSize _viewer_box;
    // The viewer's size when it last grew, and the wait for a new size to settle.
    QSize _grown_box;
    QTimer _viewer_settle;
    // Most recently used first.
    std::list<Stretch> _stretches;
    qint64 _bytes = 0;
    std::optional<double> _reading;
    std::optional<std::pair<double, double>> _queued;
};

} // namespace velmora
