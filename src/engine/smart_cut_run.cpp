#include "smart_cut_run.h"

#include "child_process.h"

#include <QFile>
#include <QProcess>
#include <QSaveFile>

namespace velmora {

namespace {

// How soon a running step notices a cancel.
constexpr int POLL_MS = 50;
constexpr qsizetype MAX_ERROR_TEXT = 16 * 1024;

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
    if (!out.open(QIODevice::WriteOnly) || out.write(file.contents) != file.contents.size() || !out.commit())
        return Failure{QStringLiteral("Cannot write %1: %2").arg(file.path, out.errorString())};
    return {};
}

Result<> run_step(const QStringList& command, const std::atomic<bool>& cancelled) {
    QProcess ffmpeg;
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    detail::suppress_console_window(ffmpeg);
    if (!detail::start_child(ffmpeg, command))
        return Failure{detail::start_failure_message(ffmpeg)};
    QByteArray errors;
    bool stopping = false;
    while (!ffmpeg.waitForFinished(POLL_MS) && ffmpeg.state() != QProcess::NotRunning) {
        errors.append(ffmpeg.readAllStandardError().left(MAX_ERROR_TEXT - errors.size()));
        if (cancelled && !stopping) {
            detail::request_stop(ffmpeg);
            stopping = true;
        }
    }
    if (cancelled)
        return Failure{QStringLiteral("Cancelled")};
    errors.append(ffmpeg.readAllStandardError().left(MAX_ERROR_TEXT - errors.size()));
    const QString text = QString::fromUtf8(errors).trimmed();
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
