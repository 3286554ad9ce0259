#pragma once

#include <QString>
#include <QStringList>

namespace velmora {

// The programs one operation runs, looked up once before its commands are built, so that building
// an argument list reads no file and cannot fail.
struct Tools {
    QString ffmpeg;
    QString ffprobe;
};

// ffmpeg as the short runs whose output the program reads use it (a frame, the timeline's sound,
// the test of what it can do): never waiting on standard input, without its banner, and writing
// errors only.
inline QStringList quiet_ffmpeg(const Tools& tools) {
    return {tools.ffmpeg, QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error")};
}

} // namespace velmora
