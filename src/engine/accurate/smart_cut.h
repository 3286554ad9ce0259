#pragma once

#include "export_plan.h"
#include "ffmpeg_version.h"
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
#include <QTemporaryDir>

#include <memory>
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
    // Whether build_capability_command ran cleanly: this ffmpeg runs the re-encode the file's
    // cut needs, with the very arguments a cut uses.
    bool ffmpeg_capable = false;
    FfmpegVersion ffmpeg_version;
    // What that run said when it did not end cleanly, in a line.
    QString ffmpeg_refusal;
    // Where the encoder's settings were told from the parameter sets alone
    // (settings_from_parameter_sets): whether that run made the very same ones.
    bool parameter_sets_reproduced = true;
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

// ffmpeg re-encoding two frames of a picture like the video's with the output arguments a cut's
// re-encoded parts get (encoder is matching_encoder_args's) into written, a file in the video's
// container, with the bitstream filters the copies and the join use. It ends cleanly and prints
// nothing when the cut can run; the option is offered only then.
QStringList build_capability_command(const Tools& tools, const SourceFacts& facts, const QStringList& encoder,
                                     const QString& written);
// Whether that run says ffmpeg can make the file's frame-accurate cuts.
bool is_capable(const ToolExit& run);
// That run as a read, into capability_file in folder, which the caller keeps as long as it reads
// that file: what the run said when it did not end cleanly, empty when it did. It fails only when
// ffmpeg cannot start or the folder could not be made.
ToolRead<QString> capability_read(const Tools& tools, const SourceFacts& facts, const QStringList& encoder,
                                  const std::shared_ptr<QTemporaryDir>& folder);
QString capability_file(const QTemporaryDir& folder, const SourceFacts& facts);

// Whether frame-accurate cuts of the file are possible at all: H.264 and HEVC in MP4, MOV or
// Matroska, VP9 in WebM or Matroska, made by an encoder whose settings can be given back, with an
// ffmpeg that runs the steps.
SmartCutSupport smart_cut_support(const SmartCutSource& source);
// All of that but the encoder's settings and the run of its arguments: whether the headers are
// worth reading at all (ffmpeg cannot trace those of every codec).
SmartCutSupport smart_cut_support(const SourceFacts& facts, const FfmpegVersion& version);

// What a cut of [start, end) of a file lasting duration re-encodes, told from the keyframe index
// and the encoder's settings before anything of the range is read: the seconds before the first copied keyframe and
// after the last, or the whole range and why. An HEVC CRA keyframe that cannot follow the head is only found by the
// plan, which then re-encodes the whole range.
struct SmartCutEstimate {
    double head = 0.0;
    double tail = 0.0;
    // Why the whole range is re-encoded ("it holds only one keyframe"); empty where a part is copied.
    QString whole_reason;
};
SmartCutEstimate estimate_smart_cut(const SmartCutSource& source, double start, double end, double duration);
// That estimate as the line under the option: "Re-encodes 0.480 s at the start and 0.520 s at the end."
QString smart_cut_line(const SmartCutEstimate& estimate, double start, double end);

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
    // Where re-encoded frames meet copied ones, in seconds from the output's first frame.
    std::vector<double> joins;
    // Why nothing of the range could be copied ("the range holds only one keyframe"), where the
    // whole range is re-encoded, as its head; empty where a part is copied.
    QString whole_reason;
};

// The steps of a cut of [start, end) written to output_path through intermediate files named
// names + "head.mp4" and the like and the list names + "parts.ffconcat", or why the range cannot be
// cut frame-accurately. A range that holds no keyframe, or one, or whose first keyframe cannot
// follow re-encoded frames, is re-encoded whole with the matched settings.
Result<SmartCutPlan> plan_smart_cut(const Tools& tools, const SmartCutSource& source, const SmartCutRange& range,
                                    double start, double end, const QString& names, const QString& output_path);

// The cut as an export for FFmpegJob, like plan_trim: written in the export's own folder with its
// intermediate files beside it, checked to last from its first frame to its end, and published
// under the trim's name. The names are chosen here; nothing is read or created.
Result<ExportPlan> plan_smart_trim(const Tools& tools, const MediaInfo& input, const QString& output_dir,
                                   const SmartCutSource& source, const SmartCutRange& range, double start, double end);

} // namespace velmora
