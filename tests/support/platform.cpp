#include "platform.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace velmora::testing {

QString program_file(const QString& name) {
#ifdef Q_OS_WIN
    const QString exe = QStringLiteral(".exe");
    return name.endsWith(exe, Qt::CaseInsensitive) ? name : name + exe;
#else
    return name;
#endif
}

const char* home_variable() {
#ifdef Q_OS_WIN
    return "USERPROFILE";
#else
    return "HOME";
#endif
}

QByteArray native_lines(QByteArray text) {
#ifdef Q_OS_WIN
    text.replace("\n", "\r\n");
#endif
    return text;
}

#ifdef Q_OS_WIN

void kill_process(qint64 pid) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

bool process_is_gone(qint64 pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

#else

void kill_process(qint64 pid) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

bool process_is_gone(qint64 pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

#endif

} // namespace velmora::testing
