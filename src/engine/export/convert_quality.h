#pragma once

#include "export_commands.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Quality and size for conversions: a few named choices a format offers, applied on top of the
// preset's own arguments. The defaults give the preset's command, but for two decisions of this
// program: WebM is encoded with libvpx's row threading at a faster speed, and a GIF gets a palette
// made for its pictures instead of a fixed, dithered one.
namespace velmora {

enum class VideoQuality {
    // The preset's own quality, which looks like the source.
    Source,
    High,
    Small,
};

struct ConvertQuality {
    VideoQuality video = VideoQuality::Source;
    // Pictures taller than this are scaled down to it, keeping their shape; none: as they are.
    std::optional<int> max_height;
    // Frames a second; none: as the source has them, a variable rate staying variable.
    std::optional<int> frame_rate;
    // kbit/s for MP3 and AAC; none: the preset's own (MP3's VBR quality 2, AAC at 192).
    std::optional<int> audio_kbps;
    int gif_width = 480;
    int gif_fps = 15;

    bool operator==(const ConvertQuality&) const = default;
};

// What each format offers: which of the choices above apply.
struct QualityChoices {
    bool video = false;
    bool audio_bit_rate = false;
    bool gif = false;
};
QualityChoices quality_choices(const ConvertPreset& preset);

// The values the window and the command line offer, in menu order.
const std::vector<int>& max_height_choices();
const std::vector<int>& frame_rate_choices();
const std::vector<int>& audio_kbps_choices();
const std::vector<int>& gif_width_choices();
const std::vector<int>& gif_fps_choices();
// "Same as source", "High", "Small".
QString video_quality_name(VideoQuality quality);
std::optional<VideoQuality> video_quality_named(const QString& name);

// The preset's arguments with the choices of its codecs applied (quality, bit rate, WebM's speed,
// the GIF's size and palette); choices the format does not offer are ignored.
QStringList quality_arguments(const ConvertPreset& preset, const ConvertQuality& quality);

// What the choices do to a video's picture beside its codecs: filters after the cut to the range
// (the largest height, a fixed frame rate), and options after the codecs. A variable rate stays
// variable without them, as every conversion keeps each frame's own time.
struct PictureChoices {
    QStringList filters;
    QStringList options;
};
PictureChoices picture_choices(const ConvertPreset& preset, const ConvertQuality& quality);

} // namespace velmora
