#pragma once

#include <QString>

namespace velmora {

// The programs one operation runs, looked up once before its commands are built, so that building
// an argument list reads no file and cannot fail.
struct Tools {
    QString ffmpeg;
    QString ffprobe;
};

} // namespace velmora
