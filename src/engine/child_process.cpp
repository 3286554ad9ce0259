#include "child_process.h"

#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace velmora::detail {

namespace {

// Qt puts the failing call in front of the system's text ("execvp: No such file or directory",
// "Process failed to start: The system cannot find the file specified."); the user needs only
// the system's reason.
QString system_reason(const QString& qt_error) {
    const qsizetype separator = qt_error.lastIndexOf(QStringLiteral(": "));
    return separator < 0 ? qt_error : qt_error.mid(separator + 2);
}

// Both programs write UTF-8; bytes that are not become U+FFFD. Every CRLF and lone CR becomes LF.
QString decode_output(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

bool start_child(QProcess& process, const QStringList& cmd) {
    // ffmpeg reads keys from a terminal on its standard input: a "q" typed there would end an
    // export early and still report success, and a program started in the background would be
    // stopped by the terminal. Neither program needs input, so they get none.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(cmd.value(0), cmd.mid(1));
    return process.waitForStarted(-1);
}

QString start_failure_message(const QProcess& process) {
    return QStringLiteral("Cannot start %1: %2")
        .arg(QFileInfo(process.program()).fileName(), system_reason(process.errorString()));
}

bool exited_cleanly(const QProcess& process) {
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString error_output(QProcess& process) {
    return decode_output(process.readAllStandardError()).trimmed();
}

QString failure_message(const QString& errors, const QString& fallback) {
    return errors.isEmpty() ? fallback : errors;
}

void suppress_console_window(QProcess& process) {
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#else
    Q_UNUSED(process);
#endif
}

void request_stop(QProcess& process) {
#ifdef Q_OS_WIN
    // TerminateProcess: a console program without a window never sees the polite WM_CLOSE.
    process.kill();
#else
    process.terminate();
#endif
}

} // namespace velmora::detail
