#pragma once

#include "export_plan.h"
#include "header_trace.h"
#include "keyframes.h"
#include "media_probe.h"
#include "packet_list.h"
#include "result.h"
#include "source_facts.h"
#include "tool_runner.h"
#include "tool_wait.h"
#include "tools.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// A frame-accurate cut that copies what it can: the frames from the first keyframe at or after
// Start up to the last keyframe before End are copied as they are; the frames before and after
// them are re-encoded with the settings of the stream's own encoder, so that all parts share the
// stream's parameter sets; the parts are joined with the concat demuxer and the audio, cut
// separately with its own timestamps, is muxed beside them. Planning reads nothing: the reads it
// needs are made first (smart_cut_reads.h, or the window's tool runner) and handed in.
namespace velmora {

// What is read once per file.
struct SmartCutSource {
    // Whether build_capability_command ran cleanly: ffmpeg has what the cut's steps use.
    bool ffmpeg_capable = false;
    SourceFacts facts;
    // The parameter sets and the first picture, with the settings its encoder left there.
    HeaderTrace headers;
    // Over the whole file: the copy counts its packets.
    KeyframeIndex index;
};

struct SmartCutSupport {
    bool available = false;
    // Why not, in a sentence for the window; empty when available.
    QString reason;
};

// ffmpeg using, on one tiny picture, what the cut's steps need that came with release 5.1: the
// setts filter, the noise filter's expressions and -fps_mode. It ends cleanly and prints nothing
// when ffmpeg has them. A test of what is there, since development builds name no release.
QStringList build_capability_command(const Tools& tools);
// Whether that run says ffmpeg can make frame-accurate cuts.
bool is_capable(const ToolExit& run);
// That run as a read: it fails only when ffmpeg cannot start, since one without what it tests
// ends unclean.
ToolRead<bool> capability_read(const Tools& tools);

// Whether frame-accurate cuts of the file are possible at all: H.264 and HEVC in MP4, MOV or
// Matroska, VP9 in WebM or Matroska, made by an encoder whose settings can be given back, with an
// ffmpeg that has what the steps use.
SmartCutSupport smart_cut_support(const SourceFacts& facts, const HeaderTrace& headers, bool ffmpeg_capable);
// All of that but the encoder's settings: whether the headers are worth reading at all (ffmpeg
// cannot trace those of every codec).
SmartCutSupport smart_cut_support(const SourceFacts& facts, bool ffmpeg_capable);

// The stretches whose packets the plan needs (build_packet_command): around Start, from the
// keyframe before it to the keyframe after the first one at or after it, and around End. One
// stretch when the two meet.
std::vector<ReadInterval> smart_cut_read_intervals(const SmartCutSource& source, double start, double end);

// The keyframe the copy starts with, to trace (build_header_trace_command) when frames before it
// are re-encoded: whether it can follow them. Found in the packets of the stretches; none when
// no frame before it is re-encoded.
std::optional<TracePoint> smart_cut_keyframe_trace(const SmartCutSource& source,
                                                   const std::vector<std::vector<Packet>>& packets, double start,
                                                   double end);

// What is read for one range.
struct SmartCutRange {
    // The packets of each stretch of smart_cut_read_intervals, in the same order.
    std::vector<std::vector<Packet>> packets;
    // The trace at smart_cut_keyframe_trace, when it asked for one.
    std::optional<HeaderTrace> keyframe_headers;
};

struct SmartCutStep {
    QStringList command;
    // The media seconds the step writes.
    double seconds = 0.0;
    // Re-encoding costs far more a second than copying (step_cost).
    bool encodes = false;
};

struct SmartCutPlan {
    // Run in order; the last one writes the output.
    std::vector<SmartCutStep> steps;
    // Every file besides the output that the steps write, to remove whatever the outcome.
    QStringList intermediates;
    // The list of the parts that the last step joins, for its runner to write first.
    std::vector<ListFile> lists;
    QString output;
    // The output's first frame and the end of its last one, in seconds from the source's start.
    double first_frame = 0.0;
    double end = 0.0;
    int head_frames = 0;
    int copied_frames = 0;
    int tail_frames = 0;
};

// The steps of a cut of [start, end) written to output_path through intermediate files named
// names + "head.mp4" and the like and the list names + "parts.ffconcat", or why the range cannot be cut
// frame-accurately (and a plain cut or a re-encode is the way): the range holds no keyframe, or only one, or the
// keyframe after Start cannot follow re-encoded frames.
Result<SmartCutPlan> plan_smart_cut(const Tools& tools, const SmartCutSource& source, const SmartCutRange& range,
                                    double start, double end, const QString& names, const QString& output_path);

// The cut as an export for FFmpegJob, like plan_trim: written in the export's own folder with its
// intermediate files beside it, checked to last from its first frame to its end, and published
// under the trim's name. The names are chosen here; nothing is read or created.
Result<ExportPlan> plan_smart_trim(const Tools& tools, const MediaInfo& input, const QString& output_dir,
                                   const SmartCutSource& source, const SmartCutRange& range, double start, double end);

} // namespace velmora
