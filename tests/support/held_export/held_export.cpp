// One export run the way the window runs it, in a program of its own that a test can kill or let
// finish (see held_export.h):
//
//   held_export trim|accurate INPUT OUTPUT_DIR FFMPEG
//
// trims INPUT (re-encoded, or frame-accurately from 1.3 s to 3.5 s) into OUTPUT_DIR with FFMPEG
// for the steps and the real ffprobe, then prints "saved PATH" or "failed MESSAGE" and ends.
#include "config.h"
#include "error.h"
#include "ffmpeg_service.h"
#include "smart_cut.h"
#include "smart_cut_reads.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>

namespace {

using namespace velmora;

Result<ExportPlan> plan_for(const QStringList& args) {
    const Tools found = find_tools();
    const Tools held{args.at(4), found.ffprobe};
    MediaInfo input;
    try {
        input = probe_media(args.at(2));
    } catch (const Error& error) {
        return Failure{error.message()};
    }
    if (args.at(1) == QStringLiteral("trim"))
        return plan_trim(held, input, args.at(3), 0.0, input.duration, false);
    Result<SmartCutSource> source = read_smart_cut_source(found, input.path);
    if (!source)
        return Failure{source.error()};
    const Result<SmartCutRange> range = read_smart_cut_range(found, source.value(), 1.3, 3.5);
    if (!range)
        return Failure{range.error()};
    return plan_smart_trim(held, input, args.at(3), source.value(), range.value(), 1.3, 3.5);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: held_export trim|accurate INPUT OUTPUT_DIR FFMPEG\n");
        return 2;
    }
    Result<ExportPlan> plan = plan_for(args);
    if (!plan) {
        std::printf("failed %s\n", qPrintable(plan.error()));
        return 1;
    }
    FFmpegJob job(std::move(plan).value(), [&app](const ExportReport& report) {
        std::printf("%s %s\n", report.success ? "saved" : "failed",
                    qPrintable(report.success ? report.saved_path : report.message));
        std::fflush(stdout);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    job.start();
    return QCoreApplication::exec();
}
