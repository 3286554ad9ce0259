/*
 * Asks the operating system about processes by their id, through handles on Windows and signals
 * elsewhere, and counts what the test program itself holds from Linux's /proc.
 */
#include "processes.h"

#include "files.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace velmora::testing {

bool process_is_gone(qint64 pid) {
#ifdef Q_OS_WIN
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
#else
    // Signal 0 delivers nothing and only tests the id. ESRCH alone means gone: EPERM would show a
    // process that exists, and an ended child still counts until it is reaped.
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
#endif
}

// Needs a real id: on POSIX, 0 would signal the caller's whole process group.
void kill_process(qint64 pid) {
#ifdef Q_OS_WIN
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

qint64 pid_in(const QString& file) {
    return read_file(file).trimmed().toLongLong();
}

std::optional<ProcessUse> own_use() {
#ifdef Q_OS_LINUX
    // An open socket's entry is a link to nothing, which only QDir::System lists.
    const auto count = [](const char* dir) {
        return QDir(QString::fromLatin1(dir)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    };
    // Each thread lists the children it started.
    qsizetype children = 0;
    // The children file holds ids separated by spaces, so "12 15 " counts as two.
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        children += QString::fromLatin1(read_file(QStringLiteral("/proc/self/task/%1/children").arg(task)))
                        .split(u' ', Qt::SkipEmptyParts)
                        .size();
    return ProcessUse{count("/proc/self/task"), count("/proc/self/fd"), children};
#else
    return std::nullopt;
#endif
}

} // namespace velmora::testing
