/*
 * Writes a plan's files, then runs its commands in order, stopping at the first failure. The
 * cancel flag is looked at before each step and again at every poll while one runs.
 */
#include "smart_cut_run.h"

#include "child_process.h"

#include <QFile>
#include <QProcess>
#include <QSaveFile>

namespace velmora {

namespace {

// How soon a running step notices a cancel.
constexpr int POLL_MS = 50;

// Removes the files when the scope ends, so every return of run_smart_cut cleans up. It keeps a
// reference, so the list must outlive it; files never created do no harm.
class Cleanup {
public:
    explicit Cleanup(const QStringList& files) : _files(files) {}
    ~Cleanup() {
        for (const QString& file : _files)
            QFile::remove(file);
    }
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

private:
    const QStringList& _files;
};

Result<> write_planned(const PlannedFile& file) {
    QSaveFile out(file.path);
    // QSaveFile puts the contents at the path only on commit, so a failed write leaves no partial
    // file there.
    if (!out.open(QIODevice::WriteOnly) || out.write(file.contents) != file.contents.size() || !out.commit())
        return Failure{QStringLiteral("Cannot write %1: %2").arg(file.path, out.errorString())};
    return {};
}

Result<> run_step(const QStringList& command, const std::atomic<bool>& cancelled) {
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    detail::ChildTree tree;
    if (!tree.start(ffmpeg, command))
        return Failure{detail::start_failure_message(ffmpeg)};
    detail::BoundedOutput errors;
    bool stopping = false;
    for (;;) {
        // waitForFinished also returns false for a process that has already ended; without the
        // state check the loop could spin forever.
        const bool finished = ffmpeg.waitForFinished(POLL_MS) || ffmpeg.state() == QProcess::NotRunning;
        errors.append(ffmpeg.readAllStandardError());
        if (finished)
            break;
        // The stop is requested once, and the loop then keeps waiting until the process has really
        // ended.
        if (cancelled && !stopping) {
            tree.request_stop();
            stopping = true;
        }
    }
    // Tested before the exit status, so a cancelled step reports "Cancelled" even if ffmpeg ended
    // cleanly.
    if (cancelled)
        return Failure{QStringLiteral("Cancelled")};
    // As for an export: error lines after a clean exit are a failure too.
    const QString text = detail::decode_output(errors.bytes()).trimmed();
    if (detail::exited_cleanly(ffmpeg) && text.isEmpty())
        return {};
    return Failure{detail::failure_message(text, QStringLiteral("FFmpeg failed"))};
}

} // namespace

Result<> run_smart_cut(const SmartCutPlan& plan, const std::atomic<bool>& cancelled) {
    const Cleanup cleanup(plan.intermediates);
    for (const PlannedFile& file : plan.files) {
        if (const Result<> written = write_planned(file); !written)
            return written;
    }
    for (const SmartCutStep& step : plan.steps) {
        if (cancelled)
            return Failure{QStringLiteral("Cancelled")};
        if (const Result<> ran = run_step(step.command, cancelled); !ran)
            return ran;
    }
    return {};
}

} // namespace velmora
