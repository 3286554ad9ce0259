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
//   bench_engine smart-cut-progress FILE FOLDER START END  the same, printing "SECONDS FRACTION" at
//                                                          each progress report and "end SECONDS"
//   bench_engine print-smart-cut FILE OUT START END        the command lines of the reads, the steps
//                                                          and the result's check, each followed by
//                                                          a line "--", the parts named OUT.head.mp4
//                                                          and so on
//   bench_engine print-reencode FILE OUT START END         the range re-encoded whole, with the
//                                                          settings the frame-accurate cut gives x264

#include "config.h"
#include "encoder_settings.h"
#include "error.h"
#include "export_session.h"
#include "ffmpeg_service.h"
#include "keyframes.h"
#include "number_text.h"
#include "smart_cut_reads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <functional>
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

// Runs the request through an export session, as the window does, and waits for its end; each
// progress report is handed to on_progress.
std::optional<QString> run_session(const ExportRequest& request,
                                   const std::function<void(const ExportProgress&)>& on_progress = {}) {
    ExportSession session;
    std::optional<QString> failure;
    QEventLoop loop;
    QObject::connect(&session, &ExportSession::progress, [&](const ExportProgress& progress) {
        if (on_progress)
            on_progress(progress);
    });
    QObject::connect(&session, &ExportSession::refused, [&](const ExportRefusal& refusal) {
        failure = refusal.message;
        loop.quit();
    });
    QObject::connect(&session, &ExportSession::finished, [&](const ExportReport& report) {
        if (!report.success)
            failure = report.message;
        loop.quit();
    });
    if (const std::optional<ExportRefusal> refusal = session.start(request))
        return refusal->message;
    loop.exec();
    return failure;
}

ExportRequest request_for(const Range& range, ExportMode mode) {
    ExportRequest request{probe_media(range.input), range.start, range.end, mode, {}, range.output, find_tools(), {}};
    request.preset = *std::ranges::find(CONVERT_PRESETS, BENCH_PRESET, &ConvertPreset::name);
    return request;
}

// The window's "MP4 (video)" export, up to its report; progress is only counted.
std::optional<QString> run_export(const Range& range, bool with_progress) {
    int blocks = 0;
    std::optional<QString> outcome =
        run_session(request_for(range, ExportMode::Convert), [&](const ExportProgress&) { ++blocks; });
    if (!outcome && with_progress && blocks == 0)
        outcome = QStringLiteral("the export reported no progress");
    return outcome;
}

// The frame-accurate cut with every read the session makes, printing "elapsed fraction" for each
// progress report when asked: the bar against the time it takes.
std::optional<QString> smart_cut(const Range& range, bool print_progress) {
    QElapsedTimer clock;
    clock.start();
    QTextStream out(stdout);
    const std::optional<QString> failure =
        run_session(request_for(range, ExportMode::FrameAccurate), [&](const ExportProgress& progress) {
            if (print_progress)
                out << clock.elapsed() / 1000.0 << ' ' << progress.fraction << Qt::endl;
        });
    if (print_progress)
        out << "end " << clock.elapsed() / 1000.0 << Qt::endl;
    return failure;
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

// The reads in the order the cut makes them, then its steps; the list of its parts is written.
int print_smart_cut(const Range& range) {
    const Tools tools = find_tools();
    const Result<SmartCutReads> reads = read_cut(tools, range);
    if (!reads)
        return fail(reads.error());
    const Result<SmartCutPlan> plan =
        plan_smart_cut(tools, reads->source, reads->range, range.start, range.end, range.output + ".", range.output);
    if (!plan)
        return fail(plan.error());
    // The steps read the lists the job would write.
    for (const ListFile& list : plan->lists) {
        QFile file(list.name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(list.text) != list.text.size())
            return fail(QStringLiteral("Cannot write %1").arg(list.name));
    }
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
    const Result<QStringList> encoder =
        matching_encoder_args(*source->facts.video, source->headers, source->ffmpeg_version);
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
        return print_lines(build_probe_command(find_tools(), args[0]));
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
            "{export,export-progress,smart-cut,smart-cut-progress} FILE FOLDER START END"));
    const Range range{args[0], args[1], args[2].toDouble(), args[3].toDouble()};
    if (mode == QLatin1String("smart-cut") || mode == QLatin1String("smart-cut-progress")) {
        const std::optional<QString> failure = smart_cut(range, mode == QLatin1String("smart-cut-progress"));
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
