#pragma once

#include <QString>

#include <optional>

// Watching the processes a test's programs start.
namespace velmora::testing {

// No process with this id runs any more.
bool process_is_gone(qint64 pid);
// Ends a process at once, without letting it clean up: SIGKILL, or TerminateProcess on Windows.
void kill_process(qint64 pid);
// The process id that a stand-in's pid-to step wrote into the file; 0 while there is none.
qint64 pid_in(const QString& file);

// What this process holds: its threads, its open files and its child processes (ended ones too,
// until they are reaped).
struct ProcessUse {
    qsizetype threads = 0;
    qsizetype open_files = 0;
    qsizetype children = 0;
};
// Read from /proc/self on Linux; none elsewhere.
std::optional<ProcessUse> own_use();

} // namespace velmora::testing
