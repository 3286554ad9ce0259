#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The programs one operation runs, looked up once before its commands are built, so that building
// an argument list reads no file and cannot fail.
struct Tools {
    QString ffmpeg;
    QString ffprobe;
};

// The file name of the first of the two programs that is not there (ffprobe first: reading a file
// needs it before an export needs ffmpeg), or none when both can be started: a path must name a
// file, a bare name must be found on the system's PATH.
std::optional<QString> missing_program(const Tools& tools);

// ffmpeg as the short runs whose output the program reads use it (a frame, the timeline's sound,
// the test of what it can do): never waiting on standard input, without its banner, and writing
// errors only.
inline QStringList quiet_ffmpeg(const Tools& tools) {
    return {tools.ffmpeg, QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error")};
}

} // namespace velmora
