#pragma once

#include "result.h"
#include "tool_wait.h"
#include "tools.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace velmora {

// Which FFmpeg the tools are, told by the version of its libavutil, which every build prints
// (a development build names no release, but its libraries count on from the last one).
struct FfmpegVersion {
    int major = 0;
    int minor = 0;
    // What ffmpeg calls itself ("5.1.9-0+deb12u1", "N-118000-g1234abcd"), for messages.
    QString name;

    bool at_least(int library_major, int library_minor) const {
        return major > library_major || (major == library_major && minor >= library_minor);
    }
    // FFmpeg 5.1 is the first with what frame-accurate cuts use (-fps_mode, the setts filter,
    // the noise filter's expressions).
    bool makes_frame_accurate_cuts() const { return at_least(57, 28); }
    // FFmpeg 7.0 refuses -r beside -fps_mode passthrough and names the demuxer's time base.
    bool is_7_or_later() const { return at_least(59, 8); }
};

QStringList build_version_command(const Tools& tools);
// Reads `ffmpeg -version`; fails where no libavutil line is found.
Result<FfmpegVersion> parse_ffmpeg_version(QByteArrayView output);
ToolRead<FfmpegVersion> ffmpeg_version_read(const Tools& tools);
Result<FfmpegVersion> read_ffmpeg_version(const Tools& tools);

} // namespace velmora
