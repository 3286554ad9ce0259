/*
 * Gathers what a cut is planned from by running the tools in sequence; a failed read ends the
 * sequence and its error is passed on, with the capability test treated more leniently. The source
 * result must exist first, because it decides the intervals of a range and supplies its path and
 * codec. No state is kept here between calls, so one source can serve several ranges.
 */
#include "smart_cut_reads.h"

#include "tool_wait.h"

namespace velmora {

Result<SmartCutSource> read_smart_cut_source(const Tools& tools, const QString& path) {
    // Only a program that cannot start fails this: an ffmpeg without what it tests ends unclean.
    const Result<ToolExit> capability = run_and_wait(collecting_request(build_capability_command(tools)), {});
    // The match is on the start of the error text, so rewording that message would turn this
    // failure into a source marked not capable.
    if (!capability && capability.error().startsWith(QStringLiteral("Cannot start")))
        return Failure{capability.error()};
    Result<SourceFacts> facts = read_source_facts(tools, path);
    if (!facts)
        return Failure{facts.error()};
    const QString codec = facts->video ? facts->video->codec : QString();
    Result<HeaderTrace> headers = read_header_trace(tools, path, codec);
    if (!headers)
        return Failure{headers.error()};
    Result<KeyframeIndex> index = read_keyframes(tools, path);
    if (!index)
        return Failure{index.error()};
    // ok() is tested before value() is touched; a capability run that failed in another way gives
    // false here.
    return SmartCutSource{capability.ok() && is_capable(capability.value()), std::move(facts).value(),
                          std::move(headers).value(), std::move(index).value()};
}

Result<SmartCutRange> read_smart_cut_range(const Tools& tools, const SmartCutSource& source, double start, double end) {
    SmartCutRange range;
    for (const ReadInterval& interval : smart_cut_read_intervals(source, start, end)) {
        Result<std::vector<Packet>> packets = read_packets(tools, source.facts.path, interval);
        if (!packets)
            return Failure{packets.error()};
        // One list is added per interval, even an empty one, so positions in range.packets follow
        // the interval order.
        range.packets.push_back(std::move(packets).value());
    }
    // This needs the packets of all intervals, so it follows the loop; without a trace point,
    // keyframe_headers keeps its initial state.
    if (const std::optional<TracePoint> keyframe = smart_cut_keyframe_trace(source, range.packets, start, end)) {
        Result<HeaderTrace> headers = read_header_trace(tools, source.facts.path, source.facts.video->codec, keyframe);
        if (!headers)
            return Failure{headers.error()};
        range.keyframe_headers = std::move(headers).value();
    }
    return range;
}

} // namespace velmora
