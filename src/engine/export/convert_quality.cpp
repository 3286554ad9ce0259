#include "convert_quality.h"

#include <algorithm>
#include <array>

namespace velmora {

namespace {

// The constant rate factors of High and Small; Source keeps the preset's own.
struct RateFactors {
    QString encoder;
    int high = 0;
    int small = 0;
};

const std::array<RateFactors, 2> RATE_FACTORS{{{"libx264", 23, 28}, {"libvpx-vp9", 36, 42}}};

// libvpx's default speed (0) is its slowest by far; 4 with row threading spreads the work over the
// processors at a small cost in quality (docs/performance.md has the figures).
const QStringList VP9_SPEED{"-row-mt", "1", "-deadline", "good", "-cpu-used", "4"};

QString value_after(const QStringList& args, const QString& option) {
    const qsizetype at = args.indexOf(option);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

// Replaces the option's value, or adds the option when the arguments have none.
void set_option(QStringList& args, const QString& option, const QString& value) {
    if (const qsizetype at = args.indexOf(option); at >= 0 && at + 1 < args.size()) {
        args[at + 1] = value;
        return;
    }
    args << option << value;
}

void remove_option(QStringList& args, const QString& option) {
    if (const qsizetype at = args.indexOf(option); at >= 0 && at + 1 < args.size())
        args.remove(at, 2);
}

void apply_video(QStringList& args, const ConvertQuality& quality) {
    const QString encoder = value_after(args, QStringLiteral("-c:v"));
    const auto factors = std::ranges::find(RATE_FACTORS, encoder, &RateFactors::encoder);
    if (factors != RATE_FACTORS.end() && quality.video != VideoQuality::Source)
        set_option(args, QStringLiteral("-crf"),
                   QString::number(quality.video == VideoQuality::High ? factors->high : factors->small));
    if (encoder == QLatin1String("libvpx-vp9"))
        args << VP9_SPEED;
}

void apply_audio(QStringList& args, const ConvertQuality& quality) {
    if (!quality.audio_kbps)
        return;
    remove_option(args, QStringLiteral("-q:a"));
    set_option(args, QStringLiteral("-b:a"), QStringLiteral("%1k").arg(*quality.audio_kbps));
}

// One pass: the palette is made from the pictures themselves, then used without dithering.
void apply_gif(QStringList& args, const ConvertQuality& quality) {
    set_option(args, QStringLiteral("-vf"),
               QStringLiteral("fps=%1,scale=%2:-1:flags=lanczos,split[pictures][copy];[copy]palettegen[palette];"
                              "[pictures][palette]paletteuse=dither=none")
                   .arg(quality.gif_fps)
                   .arg(quality.gif_width));
}

} // namespace

QualityChoices quality_choices(const ConvertPreset& preset) {
    if (preset.extension == QLatin1String(".gif"))
        return {false, false, true};
    const QString audio_codec = value_after(preset.args, QStringLiteral("-c:a"));
    const bool lossy_audio = audio_codec == QLatin1String("libmp3lame") || audio_codec == QLatin1String("aac");
    return {writes_video(preset), lossy_audio && !writes_video(preset), false};
}

const std::vector<int>& max_height_choices() {
    static const std::vector<int> heights{2160, 1080, 720, 480};
    return heights;
}

const std::vector<int>& frame_rate_choices() {
    static const std::vector<int> rates{60, 30, 25, 24};
    return rates;
}

const std::vector<int>& audio_kbps_choices() {
    static const std::vector<int> rates{320, 256, 192, 128, 96};
    return rates;
}

const std::vector<int>& gif_width_choices() {
    static const std::vector<int> widths{320, 480, 640, 800};
    return widths;
}

const std::vector<int>& gif_fps_choices() {
    static const std::vector<int> rates{10, 15, 20, 25};
    return rates;
}

QString video_quality_name(VideoQuality quality) {
    switch (quality) {
    case VideoQuality::High: return QStringLiteral("High");
    case VideoQuality::Small: return QStringLiteral("Small");
    case VideoQuality::Source: break;
    }
    return QStringLiteral("Same as source");
}

std::optional<VideoQuality> video_quality_named(const QString& name) {
    for (const VideoQuality quality : {VideoQuality::Source, VideoQuality::High, VideoQuality::Small}) {
        if (video_quality_name(quality).compare(name, Qt::CaseInsensitive) == 0)
            return quality;
    }
    return std::nullopt;
}

PictureChoices picture_choices(const ConvertPreset& preset, const ConvertQuality& quality) {
    PictureChoices picture;
    if (!quality_choices(preset).video)
        return picture;
    // A height that x264 and libvpx take: even, and never more than the source's own.
    if (quality.max_height)
        picture.filters << QStringLiteral("scale=-2:'min(ih,%1)':flags=lanczos").arg(*quality.max_height);
    // A fixed rate repeats or drops frames to keep to it; the pictures' own times are kept otherwise.
    if (quality.frame_rate)
        picture.filters << QStringLiteral("fps=%1").arg(*quality.frame_rate);
    return picture;
}

QStringList quality_arguments(const ConvertPreset& preset, const ConvertQuality& quality) {
    QStringList args = preset.args;
    const QualityChoices choices = quality_choices(preset);
    if (choices.gif)
        apply_gif(args, quality);
    if (choices.video)
        apply_video(args, quality);
    if (choices.audio_bit_rate)
        apply_audio(args, quality);
    return args;
}

} // namespace velmora
