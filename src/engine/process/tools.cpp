#include "tools.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

namespace velmora {

namespace {

bool can_start(const QString& program) {
    if (program.contains(u'/') || program.contains(u'\\'))
        return QFileInfo(program).isFile();
#ifdef Q_OS_WIN
    // Windows starts a bare name from the program's own folder too, before the PATH.
    if (QCoreApplication::instance() &&
        !QStandardPaths::findExecutable(program, {QCoreApplication::applicationDirPath()}).isEmpty())
        return true;
#endif
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

std::optional<QString> missing_program(const Tools& tools) {
    for (const QString& program : {tools.ffprobe, tools.ffmpeg}) {
        if (!can_start(program))
            return QFileInfo(program).fileName();
    }
    return std::nullopt;
}

} // namespace velmora
