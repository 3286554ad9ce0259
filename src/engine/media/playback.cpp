/*
 * Builds the ffmpeg argument list that turns a stretch of a file's first sound stream into raw
 * samples for the player.
 */
#include "playback.h"

#include "number_text.h"

#include <algorithm>

namespace velmora {

QStringList build_sound_command(const Tools& tools, const QString& path, double from, double length) {
    // Both -ss and -t stand before -i, so they limit what is read of the input, and ffmpeg seeks
    // to the start instead of decoding up to it. A negative from or length becomes 0.
    return quiet_ffmpeg(tools) + QStringList{QStringLiteral("-ss"),   number_text(std::max(from, 0.0)),
                                             QStringLiteral("-t"),    number_text(std::max(length, 0.0)),
                                             QStringLiteral("-i"),    path,
                                             QStringLiteral("-map"),  QStringLiteral("0:a:0"),
                                             QStringLiteral("-ac"),   QStringLiteral("2"),
                                             QStringLiteral("-ar"),   QString::number(PLAYBACK_SAMPLE_RATE),
                                             QStringLiteral("-c:a"),  QStringLiteral("pcm_s16le"),
                                             QStringLiteral("-f"),    QStringLiteral("s16le"),
                                             QStringLiteral("pipe:1")};
}

} // namespace velmora
