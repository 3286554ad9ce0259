#pragma once

#include "export_plan.h"
#include "export_progress.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace velmora {

// What an export that was cancelled reports.
extern const QString CANCELLED;

// How an export ended.
struct ExportReport {
    bool success = false;
    // Why it failed: "Cancelled", ffmpeg's error text, or what the result check found.
    QString message;
    // The file the result was saved as.
    QString saved_path;
    // Error lines ffmpeg printed on the way to a result that passed its check.
    QString warnings;
    // The plan's word on how the saved result was made.
    QString note = {};
};

// Runs an export on a background thread and reports how it ended exactly once, on that thread.
// Destroying the job never waits for or stops the child: the export runs to its end and the
// report still arrives. When the program ends it lets a callback in progress finish, so the
// callback must not wait for the UI thread; the child and everything it started end with the
// program.
//
// This is the runner for exports, which the window only starts, follows and may cancel; the
// short tool runs that the window waits on for an answer do not belong here.
class FFmpegJob {
public:
    using Callback = std::function<void(bool success, QString message)>;
    using ReportCallback = std::function<void(const ExportReport& report)>;
    using ProgressCallback = std::function<void(const ExportProgress& progress)>;

    // Runs one command as it is and reports (success, message). With no check of the result to
    // go by, error lines after a clean exit count as a failure.
    FFmpegJob(QStringList cmd, Callback on_done);
    // Carries out the plan: removes what exports whose program is gone left in the output folder,
    // makes the export's own folder there (export_folder.h) with the files the steps write, runs
    // the steps inside it, checks the result with ffprobe and publishes it under the first free
    // output name. Whatever the outcome, the folder is gone before the report. When on_progress is set,
    // ffmpeg is asked for its progress and every block it writes is reported, on the worker
    // thread, as one progress over all steps.
    FFmpegJob(ExportPlan plan, ReportCallback on_done, ProgressCallback on_progress = {});
    ~FFmpegJob();
    FFmpegJob(const FFmpegJob&) = delete;
    FFmpegJob& operator=(const FFmpegJob&) = delete;

    void start();
    // Returns at once; the worker stops the child and everything it started (killing them when
    // they do not end by themselves soon), removes what the export wrote and reports
    // "Cancelled", unless the result was published already.
    void cancel();
    bool cancelled() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace velmora
