#pragma once

#include "result.h"
#include "smart_cut.h"
#include "tools.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace velmora {

class ToolRunner;

// The reads a frame-accurate cut plans from, made beside the window: one tool run after the
// other through a runner of its own. Starting a read replaces the one under way, which then never
// reports; every other read reports exactly once, never inside the call that started it.
class SmartCutReader : public QObject {
    Q_OBJECT
public:
    using SourceDone = std::function<void(const Result<SmartCutSource>& source)>;
    using RangeDone = std::function<void(const Result<SmartCutRange>& range)>;

    explicit SmartCutReader(QObject* parent = nullptr);

    // Once per file: which FFmpeg this is, the stream facts and, unless those already rule the
    // cut out, the first picture's headers and a run of the re-encode with the arguments the
    // cut would use. The keyframe index is read apart (it is read whole for the window anyway)
    // and is left empty here.
    void read_source(const Tools& tools, const QString& path, const SourceDone& done);
    // Once per range: the packets around Start and End, and the headers of the keyframe after
    // Start when the plan asks for them.
    void read_range(const Tools& tools, std::shared_ptr<const SmartCutSource> source, double start, double end,
                    RangeDone done);
    void cancel();
    bool busy() const;

signals:
    // read_source has tested ffmpeg, before it reads the file: whether it has what the cut uses.
    void ffmpeg_tested(bool capable);

private:
    struct RangeState;
    void _trace_headers(const Tools& tools, SmartCutSource source, const SourceDone& done);
    void _test_ffmpeg(const Tools& tools, const SmartCutSource& source, const QStringList& encoder,
                      const SourceDone& done);
    void _read_packets(const std::shared_ptr<RangeState>& state);
    void _read_keyframe_headers(const std::shared_ptr<RangeState>& state);

    ToolRunner* _runner;
    // Counts the reads, so that a report posted for one that was replaced is known as such.
    int _reads = 0;
    bool _report_posted = false;
};

// The same reads for tests, the bench and callers without an event loop, each waited for; the
// source with its whole keyframe index.
Result<SmartCutSource> read_smart_cut_source(const Tools& tools, const QString& path);
Result<SmartCutRange> read_smart_cut_range(const Tools& tools, const SmartCutSource& source, double start, double end);

} // namespace velmora
