// Runs one engine operation the way the window does, or prints the command line it would run, so
// that scripts/bench can time it against running exactly that command line directly.
//
//   bench_engine idle                                      starts and exits: the bench's own cost
//   bench_engine probe|print-probe FILE
//   bench_engine trim|print-trim FILE OUT START END        lossless trim
//   bench_engine convert|print-convert FILE OUT START END  "MP4 (video)" conversion
//   bench_engine export|export-progress FILE FOLDER START END
//                                                          the window's "MP4 (video)" export into
//                                                          FOLDER, checked and published, without
//                                                          or with progress reporting
//   bench_engine keyframes FILE                            the keyframe index of the whole file
//   bench_engine print-keyframes FILE LISTING              its ffprobe command, listing into LISTING
//   bench_engine smart-cut FILE FOLDER START END           frame-accurate cut into FOLDER, all its
//                                                          reads included, checked and published
//   bench_engine print-smart-cut FILE OUT START END        the command lines of the reads, the steps
//                                                          and the result's check, each followed by
//                                                          a line "--", the parts named OUT.head.mp4
//                                                          and so on
//   bench_engine print-reencode FILE OUT START END         the range re-encoded whole, with the
//                                                          settings the frame-accurate cut gives x264

#include "config.h"
#include "encoder_settings.h"
#include "error.h"
#include "ffmpeg_service.h"
#include "keyframes.h"
#include "number_text.h"
#include "smart_cut_reads.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>

namespace {

using namespace velmora;

const QString BENCH_PRESET = QStringLiteral("MP4 (video)");

struct Range {
    QString input;
    QString output;
    double start = 0.0;
    double end = 0.0;
};

QStringList trim_command(const Range& range) {
    return build_trim_command(range.input, range.output, range.start, range.end, true);
}

QStringList convert_command(const Range& range) {
    const auto preset = std::ranges::find(CONVERT_PRESETS, BENCH_PRESET, &ConvertPreset::name);
    return build_convert_command(range.input, range.output, range.start, range.end, preset->args);
}

// The job reports once, on its worker thread: no failure message means success.
std::optional<QString> run_job(const QStringList& cmd) {
    auto report = std::make_shared<std::promise<std::optional<QString>>>();
    auto failure = report->get_future();
    FFmpegJob job(cmd, [report](bool success, QString message) {
        report->set_value(success ? std::nullopt : std::optional(message));
    });
    job.start();
    return failure.get();
}

// The export as the window runs it, up to its report; progress is only counted.
std::optional<QString> run_export(const Range& range, bool with_progress) {
    const auto preset = std::ranges::find(CONVERT_PRESETS, BENCH_PRESET, &ConvertPreset::name);
    ExportPlan plan =
        plan_conversion(find_tools(), probe_media(range.input), range.output, range.start, range.end, *preset);
    auto report = std::make_shared<std::promise<std::optional<QString>>>();
    auto failure = report->get_future();
    auto blocks = std::make_shared<std::atomic<int>>(0);
    FFmpegJob job(
        std::move(plan),
        [report](const ExportReport& done) {
            report->set_value(done.success ? std::nullopt : std::optional(done.message));
        },
        with_progress ? FFmpegJob::ProgressCallback([blocks](const ExportProgress&) { ++*blocks; })
                      : FFmpegJob::ProgressCallback());
    job.start();
    std::optional<QString> outcome = failure.get();
    if (!outcome && with_progress && blocks->load() == 0)
        outcome = QStringLiteral("the export reported no progress");
    return outcome;
}

int print_lines(const QStringList& lines) {
    QTextStream out(stdout);
    for (const QString& line : lines)
        out << line << '\n';
    return 0;
}

int fail(const QString& message) {
    QTextStream(stderr) << message << '\n';
    return 1;
}

struct SmartCutReads {
    SmartCutSource source;
    SmartCutRange range;
};

Result<SmartCutReads> read_cut(const Tools& tools, const Range& range) {
    Result<SmartCutSource> source = read_smart_cut_source(tools, range.input);
    if (!source)
        return Failure{source.error()};
    Result<SmartCutRange> reads = read_smart_cut_range(tools, source.value(), range.start, range.end);
    if (!reads)
        return Failure{reads.error()};
    return SmartCutReads{std::move(source).value(), std::move(reads).value()};
}

// As the window would once the file is loaded: the cut's reads made, the export run by a job.
std::optional<QString> smart_cut(const Range& range) {
    const Tools tools = find_tools();
    const Result<SmartCutReads> reads = read_cut(tools, range);
    if (!reads)
        return reads.error();
    MediaInfo loaded;
    loaded.path = range.input;
    Result<ExportPlan> plan =
        plan_smart_trim(tools, loaded, range.output, reads->source, reads->range, range.start, range.end);
    if (!plan)
        return plan.error();
    auto report = std::make_shared<std::promise<std::optional<QString>>>();
    auto failure = report->get_future();
    FFmpegJob job(std::move(plan).value(), [report](const ExportReport& done) {
        report->set_value(done.success ? std::nullopt : std::optional(done.message));
    });
    job.start();
    return failure.get();
}

// The reads in the order the cut makes them, then its steps.
int print_smart_cut(const Range& range) {
    const Tools tools = find_tools();
    const Result<SmartCutReads> reads = read_cut(tools, range);
    if (!reads)
        return fail(reads.error());
    const Result<SmartCutPlan> plan =
        plan_smart_cut(tools, reads->source, reads->range, range.start, range.end, range.output + ".", range.output);
    if (!plan)
        return fail(plan.error());
    const QString& codec = reads->source.facts.video->codec;
    std::vector<QStringList> commands{build_source_facts_command(tools, range.input),
                                      build_header_trace_command(tools, range.input, codec),
                                      build_keyframe_command(tools, range.input, range.output + ".keyframes")};
    for (const ReadInterval& interval : smart_cut_read_intervals(reads->source, range.start, range.end))
        commands.push_back(build_packet_command(tools, range.input, interval));
    if (const auto keyframe = smart_cut_keyframe_trace(reads->source, reads->range.packets, range.start, range.end))
        commands.push_back(build_header_trace_command(tools, range.input, codec, keyframe));
    for (const SmartCutStep& step : plan->steps)
        commands.push_back(step.command);
    // The job's check of the result.
    commands.push_back(build_probe_command(tools, range.output));
    for (const QStringList& command : commands)
        print_lines(command + QStringList{QStringLiteral("--")});
    return 0;
}

int print_reencode(const Range& range) {
    const Tools tools = find_tools();
    const Result<SmartCutSource> source = read_smart_cut_source(tools, range.input);
    if (!source)
        return fail(source.error());
    const Result<QStringList> encoder = matching_encoder_args(*source->facts.video, source->headers);
    if (!encoder)
        return fail(encoder.error());
    return print_lines(QStringList{tools.ffmpeg, "-y", "-hide_banner", "-loglevel", "error", "-ss",
                                   number_text(range.start), "-i", range.input, "-t",
                                   number_text(range.end - range.start), "-map", "0:v:0", "-map", "0:a:0?", "-fps_mode",
                                   "passthrough"} +
                       encoder.value() + QStringList{"-c:a", "copy", range.output});
}

int run_mode(const QString& mode, const QStringList& args) {
    if (mode == QLatin1String("idle") && args.isEmpty())
        return 0;
    if (mode == QLatin1String("probe") && args.size() == 1) {
        probe_media(args[0]);
        return 0;
    }
    if (mode == QLatin1String("print-probe") && args.size() == 1)
        return print_lines(build_probe_command(args[0]));
    if (mode == QLatin1String("keyframes") && args.size() == 1) {
        const Result<KeyframeIndex> index = read_keyframes(find_tools(), args[0]);
        return index ? 0 : fail(index.error());
    }
    if (mode == QLatin1String("print-keyframes") && args.size() == 2)
        return print_lines(build_keyframe_command(find_tools(), args[0], args[1]));
    if (args.size() != 4)
        return fail(QStringLiteral(
            "usage: bench_engine idle | {probe,print-probe,keyframes} FILE | "
            "print-keyframes FILE LISTING | "
            "{trim,convert,print-trim,print-convert,print-smart-cut,print-reencode} FILE OUT START END | "
            "{export,export-progress,smart-cut} FILE FOLDER START END"));
    const Range range{args[0], args[1], args[2].toDouble(), args[3].toDouble()};
    if (mode == QLatin1String("smart-cut")) {
        const std::optional<QString> failure = smart_cut(range);
        return failure ? fail(*failure) : 0;
    }
    if (mode == QLatin1String("print-smart-cut"))
        return print_smart_cut(range);
    if (mode == QLatin1String("print-reencode"))
        return print_reencode(range);
    if (mode == QLatin1String("print-trim"))
        return print_lines(trim_command(range));
    if (mode == QLatin1String("print-convert"))
        return print_lines(convert_command(range));
    if (mode == QLatin1String("export") || mode == QLatin1String("export-progress")) {
        const auto failure = run_export(range, mode == QLatin1String("export-progress"));
        return failure ? fail(*failure) : 0;
    }
    if (mode != QLatin1String("trim") && mode != QLatin1String("convert"))
        return fail(QStringLiteral("unknown mode ") + mode);
    const auto failure = run_job(mode == QLatin1String("trim") ? trim_command(range) : convert_command(range));
    return failure ? fail(*failure) : 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    if (args.isEmpty())
        return fail(QStringLiteral("usage: bench_engine MODE ARGS…"));
    const QString mode = args.takeFirst();
    try {
        return run_mode(mode, args);
    } catch (const Error& error) {
        return fail(error.message());
    }
}
