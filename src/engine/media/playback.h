#pragma once

#include "tools.h"

#include <QString>
#include <QStringList>

namespace velmora {

// The player's sound: 16-bit stereo at this rate, which every sound output takes.
inline constexpr int PLAYBACK_SAMPLE_RATE = 48000;
inline constexpr int PLAYBACK_BYTES_PER_SECOND = PLAYBACK_SAMPLE_RATE * 2 * 2;

// ffmpeg decoding [from, from + length) of the file's first sound stream as that PCM on standard
// output; the first sample is the one at from.
QStringList build_sound_command(const Tools& tools, const QString& path, double from, double length);

} // namespace velmora
