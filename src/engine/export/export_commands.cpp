#include "export_commands.h"

#include "config.h"
#include "number_text.h"

#include <algorithm>

namespace velmora {

namespace {

// A format with room for several tracks of a kind, and which of the other streams it takes.
struct MultiTrackFormat {
    QStringList extensions;
    // Subtitle codecs it holds as they are.
    QStringList subtitles;
    // The encoder for text subtitles it does not hold; empty when it takes no others.
    QString subtitle_encoder;
    bool attachments = false;
    bool cover_pictures = false;
};

const std::vector<MultiTrackFormat> MULTI_TRACK_FORMATS = {
    {{".mkv"},
     {"subrip", "ass", "ssa", "webvtt", "text", "dvd_subtitle", "hdmv_pgs_subtitle", "dvb_subtitle"},
     "subrip",
     true,
     true},
    {{".mp4", ".m4v", ".m4a", ".mov"}, {"mov_text"}, "mov_text", false, true},
    {{".webm"}, {"webvtt"}, "webvtt", false, false},
    {{".avi", ".ogg", ".wmv", ".wma"}, {}, {}, false, false},
};

const QStringList TEXT_SUBTITLES{"subrip",    "ass",        "ssa",     "mov_text", "webvtt",   "text",
                                 "microdvd",  "mpl2",       "jacosub", "sami",     "realtext", "stl",
                                 "subviewer", "subviewer1", "vplayer", "pjs"};

const MultiTrackFormat* multi_track_format(const QString& extension) {
    const QString lower = extension.toLower();
    const auto found = std::ranges::find_if(
        MULTI_TRACK_FORMATS, [&](const MultiTrackFormat& format) { return format.extensions.contains(lower); });
    return found == MULTI_TRACK_FORMATS.end() ? nullptr : &*found;
}

// How a subtitle stream is written into the format, or none when it cannot be.
std::optional<QString> subtitle_writer(const MultiTrackFormat& format, const StreamInfo& stream, bool lossless) {
    if (format.subtitles.contains(stream.codec))
        return QStringLiteral("copy");
    if (!lossless && !format.subtitle_encoder.isEmpty() && TEXT_SUBTITLES.contains(stream.codec))
        return format.subtitle_encoder;
    return std::nullopt;
}

class TrackChoice {
public:
    void keep(const StreamInfo& stream) { _maps << QStringLiteral("-map") << QStringLiteral("0:%1").arg(stream.index); }

    void keep_subtitle(const StreamInfo& stream, const QString& writer, bool lossless) {
        keep(stream);
        // A lossless trim copies every stream already.
        if (!lossless)
            _codecs << QStringLiteral("-c:s:%1").arg(_subtitles) << writer;
        ++_subtitles;
    }

    QStringList options() const { return _maps + _codecs; }

private:
    QStringList _maps;
    QStringList _codecs;
    int _subtitles = 0;
};

bool kept_in_lossless_trim(const MultiTrackFormat& format, const StreamInfo& stream) {
    if (stream.kind == QLatin1String("video"))
        return !stream.attached_picture || format.cover_pictures;
    if (stream.kind == QLatin1String("audio"))
        return true;
    if (stream.kind == QLatin1String("attachment"))
        return format.attachments;
    return false;
}

QStringList command_head(const Tools& tools, const QString& input_path, double start, double end) {
    const double duration = std::max(end - start, 0.0);
    return {tools.ffmpeg,
            QStringLiteral("-y"),
            QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-ss"),
            number_text(start),
            QStringLiteral("-i"),
            input_path,
            QStringLiteral("-t"),
            number_text(duration)};
}

} // namespace

const std::vector<ConvertPreset> CONVERT_PRESETS = {
    {QStringLiteral("MP3 (audio)"), QStringLiteral(".mp3"), {"-c:a", "libmp3lame", "-q:a", "2"}},
    {QStringLiteral("WAV (audio)"), QStringLiteral(".wav"), {"-c:a", "pcm_s16le"}},
    {QStringLiteral("AAC (audio)"), QStringLiteral(".aac"), {"-c:a", "aac", "-b:a", "192k"}},
    {QStringLiteral("FLAC (audio)"), QStringLiteral(".flac"), {"-c:a", "flac"}},
    {QStringLiteral("MP4 (video)"),
     QStringLiteral(".mp4"),
     {"-c:v", "libx264", "-crf", "18", "-c:a", "aac", "-b:a", "192k"}},
    {QStringLiteral("MKV (video)"), QStringLiteral(".mkv"), {"-c:v", "libx264", "-crf", "18", "-c:a", "aac"}},
    {QStringLiteral("WEBM (video)"), QStringLiteral(".webm"), {"-c:v", "libvpx-vp9", "-crf", "30", "-c:a", "libopus"}},
    {QStringLiteral("GIF (video)"),
     QStringLiteral(".gif"),
     {"-vf", "fps=15,scale=480:-1:flags=lanczos", "-c:v", "gif"}},
};

bool writes_video(const ConvertPreset& preset) {
    return preset.args.contains(QStringLiteral("-c:v"));
}

bool writes_audio(const ConvertPreset& preset) {
    return preset.args.contains(QStringLiteral("-c:a"));
}

QStringList track_options(const MediaInfo& input, const QString& output_extension, bool lossless) {
    const MultiTrackFormat* format = multi_track_format(output_extension);
    if (!format)
        return {};
    TrackChoice choice;
    bool video_kept = false;
    for (const StreamInfo& stream : input.streams) {
        if (stream.kind == QLatin1String("subtitle")) {
            if (const std::optional<QString> writer = subtitle_writer(*format, stream, lossless))
                choice.keep_subtitle(stream, *writer, lossless);
        } else if (lossless) {
            if (kept_in_lossless_trim(*format, stream))
                choice.keep(stream);
        } else if (stream.kind == QLatin1String("video")) {
            // One picture is encoded; cover pictures would become tracks of their own.
            if (!video_kept && !stream.attached_picture) {
                choice.keep(stream);
                video_kept = true;
            }
        } else if (stream.kind == QLatin1String("audio")) {
            choice.keep(stream);
        }
    }
    return choice.options();
}

QStringList build_trim_command(const Tools& tools, const QString& input_path, const QString& output_path, double start,
                               double end, bool lossless, const QStringList& tracks) {
    const QStringList codecs =
        lossless ? QStringList{"-c", "copy"} : QStringList{"-c:v", "libx264", "-crf", "18", "-c:a", "aac"};
    return command_head(tools, input_path, start, end) + tracks + codecs +
           QStringList{QStringLiteral("-avoid_negative_ts"), QStringLiteral("make_zero"), output_path};
}

QStringList build_trim_command(const QString& input_path, const QString& output_path, double start, double end,
                               bool lossless) {
    return build_trim_command(find_tools(), input_path, output_path, start, end, lossless, {});
}

QStringList build_convert_command(const Tools& tools, const QString& input_path, const QString& output_path,
                                  double start, double end, const QStringList& preset_args, const QStringList& tracks) {
    return command_head(tools, input_path, start, end) + tracks + preset_args + QStringList{output_path};
}

QStringList build_convert_command(const QString& input_path, const QString& output_path, double start, double end,
                                  const QStringList& preset_args) {
    return build_convert_command(find_tools(), input_path, output_path, start, end, preset_args, {});
}

} // namespace velmora
