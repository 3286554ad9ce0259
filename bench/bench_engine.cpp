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

#include "config.h"
#include "error.h"
#include "ffmpeg_service.h"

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

int run_mode(const QString& mode, const QStringList& args) {
    if (mode == QLatin1String("idle") && args.isEmpty())
        return 0;
    if (mode == QLatin1String("probe") && args.size() == 1) {
        probe_media(args[0]);
        return 0;
    }
    if (mode == QLatin1String("print-probe") && args.size() == 1)
        return print_lines(build_probe_command(args[0]));
    if (args.size() != 4)
        return fail(QStringLiteral("usage: bench_engine idle | {probe,print-probe} FILE | "
                                   "{trim,convert,print-trim,print-convert} FILE OUT START END | "
                                   "{export,export-progress} FILE FOLDER START END"));
    const Range range{args[0], args[1], args[2].toDouble(), args[3].toDouble()};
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
    const auto failure = run_job(mode == QLatin1String("trim") ? trim_command(range)
                                                               : convert_command(range));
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
