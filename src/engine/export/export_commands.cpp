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
    void keep(const StreamInfo& stream) {
        _maps << QStringLiteral("-map") << QStringLiteral("0:%1").arg(stream.index);
        _kept.push_back(stream.index);
    }

    void keep_subtitle(const StreamInfo& stream, const QString& writer, bool lossless) {
        keep(stream);
        // A lossless trim copies every stream already.
        if (!lossless)
            _codecs << QStringLiteral("-c:s:%1").arg(_subtitles) << writer;
        ++_subtitles;
    }

    QStringList options() const { return _maps + _codecs; }
    const std::vector<int>& kept() const { return _kept; }

private:
    std::vector<int> _kept;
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

namespace {

// The formats that hold only a sound, or only a picture; the others take one of each.
const QStringList AUDIO_ONLY_EXTENSIONS{".mp3", ".wav", ".aac", ".flac", ".opus", ".ac3", ".m4b"};
const QStringList PICTURE_ONLY_EXTENSIONS{".gif"};

bool is_picture_or_sound(const StreamInfo& stream) {
    return stream.kind == QLatin1String("video") || stream.kind == QLatin1String("audio");
}

void keep_by_format(const MultiTrackFormat& format, const std::vector<const StreamInfo*>& streams, bool lossless,
                    bool one_picture, TrackChoice& choice) {
    bool video_kept = false;
    for (const StreamInfo* stream : streams) {
        if (stream->kind == QLatin1String("subtitle")) {
            if (const std::optional<QString> writer = subtitle_writer(format, *stream, lossless))
                choice.keep_subtitle(*stream, *writer, lossless);
        } else if (lossless) {
            if (kept_in_lossless_trim(format, *stream))
                choice.keep(*stream);
        } else if (stream->kind == QLatin1String("video")) {
            // Cover pictures would become tracks of their own.
            if (!(one_picture && video_kept) && !stream->attached_picture) {
                choice.keep(*stream);
                video_kept = true;
            }
        } else if (stream->kind == QLatin1String("audio")) {
            choice.keep(*stream);
        }
    }
}

// A format with one track of each kind: the first chosen picture and sound it can take.
void keep_first_of_each(const QString& extension, const std::vector<const StreamInfo*>& streams, bool lossless,
                        TrackChoice& choice) {
    const QString lower = extension.toLower();
    bool video = PICTURE_ONLY_EXTENSIONS.contains(lower) || !AUDIO_ONLY_EXTENSIONS.contains(lower);
    bool audio = !PICTURE_ONLY_EXTENSIONS.contains(lower);
    for (const StreamInfo* stream : streams) {
        const bool picture = stream->kind == QLatin1String("video") && (lossless || !stream->attached_picture);
        if (picture && video) {
            choice.keep(*stream);
            video = false;
        } else if (stream->kind == QLatin1String("audio") && audio) {
            choice.keep(*stream);
            audio = false;
        }
    }
}

TrackChoice choose_tracks(const MediaInfo& input, const QString& output_extension, bool lossless,
                          const std::optional<TrackSelection>& selection) {
    std::vector<const StreamInfo*> streams;
    const std::vector<int> chosen = selection ? selected_streams(input, *selection) : std::vector<int>{};
    for (const StreamInfo& stream : input.streams) {
        if (!selection || std::ranges::find(chosen, stream.index) != chosen.end())
            streams.push_back(&stream);
    }
    TrackChoice choice;
    if (const MultiTrackFormat* format = multi_track_format(output_extension))
        keep_by_format(*format, streams, lossless, !selection, choice);
    else if (selection)
        keep_first_of_each(output_extension, streams, lossless, choice);
    return choice;
}

} // namespace

QStringList track_options(const MediaInfo& input, const QString& output_extension, bool lossless,
                          const std::optional<TrackSelection>& selection) {
    return choose_tracks(input, output_extension, lossless, selection).options();
}

std::optional<QString> track_problem(const MediaInfo& input, const QString& output_extension, bool lossless,
                                     const TrackSelection& selection) {
    const TrackChoice choice = choose_tracks(input, output_extension, lossless, selection);
    const bool holds_one = std::ranges::any_of(choice.kept(), [&](int index) {
        const auto stream = std::ranges::find(input.streams, index, &StreamInfo::index);
        return stream != input.streams.end() && is_picture_or_sound(*stream);
    });
    if (holds_one)
        return std::nullopt;
    return QStringLiteral("None of the chosen tracks is a picture or a sound that a %1 file can hold: tick one in "
                          "Tracks.")
        .arg(output_extension.mid(1).toUpper());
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
