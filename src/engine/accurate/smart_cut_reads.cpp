/*
 * Reads what planning a cut needs by running the tools one after another on a single runner, each
 * callback starting the next read. For a source, the ffmpeg version, the file's facts, its headers
 * and a trial encode are gathered into one SmartCutSource, and the chain ends early once an answer
 * makes the later reads pointless. For a range, the packets of each stretch are read in order,
 * then the headers of the first copied keyframe if they are wanted. Starting either read cancels
 * the one before it. The free functions at the end wait for the same reads to finish, and the one
 * for a source adds the keyframe index, which the reader itself leaves empty.
 */
#include "smart_cut_reads.h"

#include "encoder_settings.h"
#include "tool_runner.h"
#include "tool_wait.h"

#include <QMetaObject>

namespace velmora {

namespace {

// Starts the read on the runner; its result goes to next, on the runner's thread.
template <class T, class Next> void run_read(ToolRunner& runner, ToolRead<T> read, Next next) {
    // finish also receives failed runs and turns them into a Result, so next has one place to
    // check for errors.
    runner.start(
        read.request, &runner,
        [finish = std::move(read.finish), next = std::move(next)](const Result<ToolExit>& run) { next(finish(run)); });
}

} // namespace

// Shared by the callbacks of one read_range call, so it lives as long as a callback still holds
// it.
struct SmartCutReader::RangeState {
    Tools tools;
    std::shared_ptr<const SmartCutSource> source;
    double start = 0.0;
    double end = 0.0;
    std::vector<ReadInterval> intervals;
    SmartCutRange range;
    RangeDone done;
};

SmartCutReader::SmartCutReader(QObject* parent) : QObject(parent), _runner(new ToolRunner(this)) {}

void SmartCutReader::read_source(const Tools& tools, const QString& path, const SourceDone& done) {
    cancel();
    run_read(*_runner, ffmpeg_version_read(tools), [this, tools, path, done](const Result<FfmpegVersion>& version) {
        if (!version)
            return done(Failure{version.error()});
        emit ffmpeg_tested(version->makes_frame_accurate_cuts());
        run_read(*_runner, source_facts_read(tools, path),
                 [this, tools, done, version](const Result<SourceFacts>& facts) {
                     if (!facts)
                         return done(Failure{facts.error()});
                     SmartCutSource source;
                     source.ffmpeg_version = version.value();
                     source.facts = facts.value();
                     // A file the cut refuses whatever its headers say is not traced: a codec other than
                     // those it supports may have headers that ffmpeg cannot trace at all.
                     if (!smart_cut_support(source.facts, source.ffmpeg_version).available)
                         return done(source);
                     // Past the support check, which _trace_headers relies on: it dereferences
                     // facts.video without testing it.
                     _trace_headers(tools, std::move(source), done);
                 });
    });
}

void SmartCutReader::_trace_headers(const Tools& tools, SmartCutSource source, const SourceDone& done) {
    const QString& path = source.facts.path;
    const QString& codec = source.facts.video->codec;
    run_read(*_runner, header_trace_read(tools, path, codec),
             [this, tools, done, source](const Result<HeaderTrace>& headers) {
                 if (!headers)
                     return done(Failure{headers.error()});
                 SmartCutSource traced = source;
                 traced.headers = headers.value();
                 const Result<QStringList> encoder =
                     matching_encoder_args(*traced.facts.video, traced.headers, traced.ffmpeg_version);
                 // Unmatched settings are an answer, not a failed read: the source goes out with
                 // its headers and with ffmpeg_capable still false.
                 if (!encoder)
                     return done(traced);
                 _test_ffmpeg(tools, traced, encoder.value(), done);
             });
}

void SmartCutReader::_test_ffmpeg(const Tools& tools, const SmartCutSource& source, const QStringList& encoder,
                                  const SourceDone& done) {
    // The trial's output lies in this folder, which is deleted with its last owner. Both callbacks
    // therefore hold it, the second one only to keep the file there while it is traced.
    const auto folder = std::make_shared<QTemporaryDir>();
    run_read(*_runner, capability_read(tools, source.facts, encoder, folder),
             [this, tools, folder, done, source](const Result<QString>& refusal) {
                 if (!refusal)
                     return done(Failure{refusal.error()});
                 SmartCutSource checked = source;
                 checked.ffmpeg_capable = refusal->isEmpty();
                 checked.ffmpeg_refusal = refusal.value();
                 if (!checked.ffmpeg_capable || !settings_from_parameter_sets(*checked.facts.video, checked.headers))
                     return done(checked);
                 // Settings told from the parameter sets are only as good as the ones they make.
                 run_read(*_runner,
                          header_trace_read(tools, capability_file(*folder, checked.facts), checked.facts.video->codec),
                          [folder, done, checked](const Result<HeaderTrace>& made) {
                              SmartCutSource tried = checked;
                              // A trace that fails here counts as settings not reproduced and does
                              // not fail the whole read.
                              tried.parameter_sets_reproduced =
                                  made && made->parameter_sets == checked.headers.parameter_sets;
                              done(tried);
                          });
             });
}

void SmartCutReader::read_range(const Tools& tools, std::shared_ptr<const SmartCutSource> source, double start,
                                double end, RangeDone done) {
    cancel();
    // Worked out before source is moved into the state below.
    std::vector<ReadInterval> intervals = smart_cut_read_intervals(*source, start, end);
    _read_packets(std::make_shared<RangeState>(
        RangeState{tools, std::move(source), start, end, std::move(intervals), {}, std::move(done)}));
}

void SmartCutReader::_read_packets(const std::shared_ptr<RangeState>& state) {
    // The number of packet lists already stored is the index of the next stretch. With two
    // stretches, sizes 0 and 1 read intervals 0 and 1, and size 2 goes on to the headers. This
    // also keeps the lists in the order of the intervals.
    const std::size_t next = state->range.packets.size();
    if (next == state->intervals.size())
        return _read_keyframe_headers(state);
    run_read(*_runner, packets_read(state->tools, state->source->facts.path, state->intervals[next]),
             [this, state](const Result<std::vector<Packet>>& packets) {
                 if (!packets)
                     return state->done(Failure{packets.error()});
                 state->range.packets.push_back(packets.value());
                 _read_packets(state);
             });
}

void SmartCutReader::_read_keyframe_headers(const std::shared_ptr<RangeState>& state) {
    const SmartCutSource& source = *state->source;
    const std::optional<TracePoint> keyframe =
        smart_cut_keyframe_trace(source, state->range.packets, state->start, state->end);
    if (!keyframe) {
        // Nothing was left to run, or nothing at all was run: the report still comes later.
        _report_posted = true;
        // Queued so that done never runs inside read_range. The runner knows nothing of this call
        // and cannot cancel it, so it carries the read's number: posted as read 4, it finds 5
        // after a cancel and drops out.
        QMetaObject::invokeMethod(
            this,
            [this, state, read = _reads] {
                if (read != _reads)
                    return;
                // Cleared before done, which may start another read that sets the flag again.
                _report_posted = false;
                state->done(state->range);
            },
            Qt::QueuedConnection);
        return;
    }
    run_read(*_runner, header_trace_read(state->tools, source.facts.path, source.facts.video->codec, keyframe),
             [state](const Result<HeaderTrace>& headers) {
                 if (!headers)
                     return state->done(Failure{headers.error()});
                 state->range.keyframe_headers = headers.value();
                 state->done(state->range);
             });
}

void SmartCutReader::cancel() {
    // Outdates a report that is already queued, which stopping the runner would not reach.
    ++_reads;
    _report_posted = false;
    _runner->cancel();
}

bool SmartCutReader::busy() const {
    // A queued report counts as busy although the runner is idle by then.
    return _runner->busy() || _report_posted;
}

Result<SmartCutSource> read_smart_cut_source(const Tools& tools, const QString& path) {
    SmartCutReader reader;
    Result<SmartCutSource> source =
        wait_for_result<SmartCutSource>([&](auto report) { reader.read_source(tools, path, std::move(report)); });
    if (!source)
        return source;
    // Run only once the source has been read, so a file that fails there is not scanned for
    // keyframes.
    Result<KeyframeIndex> index = read_keyframes(tools, path);
    if (!index)
        return Failure{index.error()};
    source->index = std::move(index).value();
    return source;
}

Result<SmartCutRange> read_smart_cut_range(const Tools& tools, const SmartCutSource& source, double start, double end) {
    SmartCutReader reader;
    // The reader takes shared ownership, so the caller's source is copied for it.
    return wait_for_result<SmartCutRange>([&](auto report) {
        reader.read_range(tools, std::make_shared<const SmartCutSource>(source), start, end, std::move(report));
    });
}

} // namespace velmora
