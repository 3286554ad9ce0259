#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// What running ffprobe and ffmpeg have in common: how a child is started, how its output is read
// and how its failures are worded.
namespace velmora::detail {

// Starts cmd (program first) with no standard input and waits until it runs or has failed to start.
bool start_child(QProcess& process, const QStringList& cmd);

// For a child that did not start: "Cannot start ffmpeg: No such file or directory".
QString start_failure_message(const QProcess& process);

// Only a child that ended by itself with status 0 has succeeded; one killed by a signal has not.
bool exited_cleanly(const QProcess& process);

// The child's error output, decoded and trimmed.
QString error_output(QProcess& process);

// A failed child's error output, or the fallback when it wrote nothing.
QString failure_message(const QString& errors, const QString& fallback);

// A console program started from a window would otherwise open a console window on Windows.
void suppress_console_window(QProcess& process);

// Asks the child to end; the caller still waits for it, so a stopped child is always reaped.
void request_stop(QProcess& process);

} // namespace velmora::detail
