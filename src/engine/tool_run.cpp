#include "tool_run.h"

#include "child_process.h"

#include <QProcess>

namespace velmora::detail {

namespace {

// Enough for any error ffprobe or ffmpeg gives about a file; a child that writes more is cut off.
constexpr qsizetype MAX_ERROR_TEXT = 16 * 1024;
// How long one wait for output lasts before both pipes are drained again.
constexpr int DRAIN_MS = 25;

} // namespace

Result<> run_tool(const QStringList& cmd, const OutputHandler& on_output, const OutputHandler& on_errors,
                  const QString& fallback) {
    QProcess child;
    suppress_console_window(child);
    if (!start_child(child, cmd))
        return Failure{start_failure_message(child)};
    QByteArray errors;
    const auto drain = [&] {
        if (const QByteArray out = child.readAllStandardOutput(); !out.isEmpty() && on_output)
            on_output(out);
        const QByteArray err = child.readAllStandardError();
        if (on_errors)
            on_errors(err);
        else
            errors.append(QByteArrayView(err).first(qMin(err.size(), MAX_ERROR_TEXT - errors.size())));
    };
    while (child.state() != QProcess::NotRunning) {
        child.waitForReadyRead(DRAIN_MS);
        drain();
    }
    drain();
    if (!exited_cleanly(child))
        return Failure{failure_message(QString::fromUtf8(errors).trimmed(), fallback)};
    return {};
}

} // namespace velmora::detail
