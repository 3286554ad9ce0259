/*
 * Picks each system-dependent answer at compile time through Q_OS_WIN and keeps no state.
 */
#include "platform.h"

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
    // Expects bare LF: an existing CRLF would become CR CR LF.
    text.replace("\n", "\r\n");
#endif
    return text;
}

} // namespace velmora::testing
