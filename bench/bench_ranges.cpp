// Runs the export of several ranges or of a queue of files the way the window does, or prints the
// command lines it runs, so that scripts/bench-ranges can time it against those command lines run
// directly (in a shell loop with the same parallelism, for the queue).
//
//   bench_ranges queue FOLDER OUT                 every media file in FOLDER to MP3 through the
//                                                 window's queue; prints "parallel N", "seconds S"
//                                                 and "stall MS", the longest the event loop waited
//   bench_ranges idle SECONDS                     the event loop idle that long: "stall MS"
//   bench_ranges print-mp3 FILE OUT               the command the queue runs for one file, writing
//                                                 the file OUT
//   bench_ranges join FILE OUT START..END...      the ranges cut losslessly and joined, checked and
//                                                 published into the folder OUT
//   bench_ranges print-join FILE OUT START..END... the command lines of the parts and the join, to
//                                                 run inside the folder OUT (FILE absolute), where
//                                                 their lists are written
//   bench_ranges print-convert FORMAT PARTS FILE OUT START END
//                                                 the conversion's command with the choices (new)
//                                                 or with the preset's own arguments (parts)

#include "config.h"
#include "error.h"
#include "export_queue.h"
#include "export_session.h"
#include "ffmpeg_service.h"
#include "timecode.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

using namespace velmora;

int fail(const QString& message) {
    QTextStream(stderr) << message << '\n';
    return 1;
}

void print_command(const QStringList& command) {
    QTextStream out(stdout);
    for (const QString& word : command)
        out << word << '\n';
    out << "--\n";
}

const ConvertPreset& preset_of(const QString& format) {
    const auto found = std::ranges::find(CONVERT_PRESETS, u'.' + format, &ConvertPreset::extension);
    if (found == CONVERT_PRESETS.end())
        throw Error(QStringLiteral("no format ") + format);
    return *found;
}

std::vector<Segment> ranges_of(const QStringList& texts) {
    std::vector<Segment> ranges;
    for (const QString& text : texts) {
        const qsizetype dots = text.indexOf(QStringLiteral(".."));
        ranges.push_back({parse_time(text.left(dots)), parse_time(text.mid(dots + 2)), {}});
    }
    return ranges;
}

// Notes the longest wait of the event loop between two ticks of a timer that asks for one every
// millisecond.
class StallWatch {
public:
    StallWatch() {
        _clock.start();
        QObject::connect(&_ticks, &QTimer::timeout, [this] {
            const qint64 now = _clock.elapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
        _ticks.start(1);
    }
    qint64 longest() const { return _longest; }
    double seconds() const { return double(_clock.elapsed()) / 1000.0; }

private:
    QElapsedTimer _clock;
    QTimer _ticks;
    qint64 _last = 0;
    qint64 _longest = 0;
};

// The event loop doing nothing for as long: what the machine's load alone makes it wait.
int run_idle(double seconds) {
    StallWatch watch;
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    QTextStream(stdout) << "stall " << watch.longest() << '\n';
    return 0;
}

// The queue of every media file in the folder, watched for stalls.
int run_queue(const QString& folder, const QString& out) {
    ExportQueue queue;
    QueueOperation operation;
    operation.mode = ExportMode::Convert;
    operation.preset = preset_of(QStringLiteral("mp3"));
    operation.output_dir = out;
    operation.tools = find_tools();
    StallWatch watch;
    QEventLoop loop;
    QObject::connect(&queue, &ExportQueue::finished, &loop, &QEventLoop::quit);
    for (const QString& file : queued_files({folder}))
        queue.add(file, operation);
    loop.exec();
    const bool all_saved =
        std::ranges::all_of(queue.entries(), [](const QueueEntry& entry) { return entry.state == QueueState::Saved; });
    QTextStream(stdout) << "parallel " << parallel_exports(ExportMode::Convert) << "\nseconds " << watch.seconds()
                        << "\nstall " << watch.longest() << '\n';
    return all_saved ? 0 : fail(queue.summary());
}

ExportRequest join_request(const QString& file, const QString& out, const QStringList& texts) {
    ExportRequest request;
    request.media = probe_media(file);
    request.mode = ExportMode::Lossless;
    request.output_dir = out;
    request.tools = find_tools();
    request.segments = ranges_of(texts);
    request.join = true;
    return request;
}

int run_join(const ExportRequest& request) {
    ExportSession session;
    QEventLoop loop;
    std::optional<QString> failure;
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
        return fail(refusal->message);
    loop.exec();
    return failure ? fail(*failure) : 0;
}

// The parts and the join as the session plans them, to run inside the folder OUT, where their
// lists are written now.
int print_join(const ExportRequest& request) {
    std::vector<ExportPlan> parts;
    for (const Segment& range : request.segments)
        parts.push_back(plan_export(request, range.start, range.end));
    const ExportPlan joined = plan_join(std::move(parts), {request.media.path, request.output_dir, {}, {}});
    for (const ListFile& list : joined.lists) {
        QFile file(QDir(request.output_dir).filePath(list.name));
        if (!file.open(QIODevice::WriteOnly) || file.write(list.text) != list.text.size())
            return fail(QStringLiteral("cannot write ") + file.fileName());
    }
    for (const ExportStep& step : joined.steps)
        print_command(step.command);
    return 0;
}

int run_mode(const QString& mode, const QStringList& args) {
    if (mode == QLatin1String("queue") && args.size() == 2)
        return run_queue(args[0], args[1]);
    if (mode == QLatin1String("idle") && args.size() == 1)
        return run_idle(args[0].toDouble());
    if (mode == QLatin1String("print-mp3") && args.size() == 2) {
        const MediaInfo media = probe_media(args[0]);
        QStringList command = plan_conversion(find_tools(), media, QDir::tempPath(), 0.0, media.duration,
                                              preset_of(QStringLiteral("mp3")))
                                  .steps.front()
                                  .command;
        command.last() = args[1];
        print_command(command);
        return 0;
    }
    if (mode == QLatin1String("join") && args.size() > 2)
        return run_join(join_request(args[0], args[1], args.mid(2)));
    if (mode == QLatin1String("print-join") && args.size() > 2)
        return print_join(join_request(args[0], args[1], args.mid(2)));
    if (mode == QLatin1String("print-convert") && args.size() == 6) {
        const ConvertPreset& preset = preset_of(args[0]);
        const QStringList preset_args = args[1] == QLatin1String("parts") ? preset.args : quality_arguments(preset, {});
        print_command(build_convert_command(find_tools(), args[2], args[3], parse_time(args[4]), parse_time(args[5]),
                                            preset_args, {}));
        return 0;
    }
    return fail(QStringLiteral("unknown mode or arguments: ") + mode);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QStringList args = application.arguments().mid(1);
    if (args.isEmpty())
        return fail(QStringLiteral("usage: bench_ranges MODE ARGS…"));
    const QString mode = args.takeFirst();
    try {
        return run_mode(mode, args);
    } catch (const Error& error) {
        return fail(error.message());
    }
}
