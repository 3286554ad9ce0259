#pragma once

#include <QString>

// Watching the processes a test's programs start.
namespace velmora::testing {

// No process with this id runs any more.
bool process_is_gone(qint64 pid);
// Ends a process at once, without letting it clean up: SIGKILL, or TerminateProcess on Windows.
void kill_process(qint64 pid);
// The process id that a stand-in's pid-to step wrote into the file; 0 while there is none.
qint64 pid_in(const QString& file);

} // namespace velmora::testing
