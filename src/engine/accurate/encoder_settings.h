#pragma once

#include "ffmpeg_version.h"
#include "header_trace.h"
#include "result.h"
#include "source_facts.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// The options of an x264 or x265 settings text in their order: "cabac=1" gives ("cabac", "1"),
// x265's "no-wpp" gives ("no-wpp", "").
using EncoderOptions = std::vector<std::pair<QByteArray, QByteArray>>;
EncoderOptions encoder_options(QByteArrayView info);
std::optional<QByteArray> encoder_option(const EncoderOptions& options, QByteArrayView key);

// The ffmpeg output arguments that encode frames which fit among the stream's own: libx264 or
// libx265 given back the settings its encoder left in the stream, so that the parameter sets
// come out the same, with the same timing and reordering delay; libvpx-vp9 in the stream's
// pixel format. A plain reason when the stream's settings cannot be matched. The arguments mean
// the same to every FFmpeg from 5.1 on; where no one form does, the version chooses.
Result<QStringList> matching_encoder_args(const VideoFacts& video, const HeaderTrace& headers,
                                          const FfmpegVersion& version);

// Whether matching_encoder_args told the settings from the parameter sets alone (H.264 without
// x264's settings text: stream copies from a later keyframe, phones, cameras, other encoders),
// so that whether x264 makes the very same parameter sets must be tried on an encode.
bool settings_from_parameter_sets(const VideoFacts& video, const HeaderTrace& headers);

} // namespace velmora
