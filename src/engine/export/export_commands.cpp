#include "export_commands.h"

#include "config.h"
#include "file_names.h"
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

// The streams an export keeps, as options. With subtitles_apart the subtitles come from the second
// input, the copy of them that build_subtitle_copy made, which holds the kept ones in their order.
class TrackChoice {
public:
    explicit TrackChoice(bool subtitles_apart) : _subtitles_apart(subtitles_apart) {}

    void keep(const StreamInfo& stream) { _maps << QStringLiteral("-map") << QStringLiteral("0:%1").arg(stream.index); }

    void keep_subtitle(const StreamInfo& stream, const QString& writer, bool lossless) {
        if (_subtitles_apart)
            _maps << QStringLiteral("-map") << QStringLiteral("1:%1").arg(_subtitles);
        else
            keep(stream);
        // A lossless trim copies every stream already.
        if (!lossless)
            _codecs << QStringLiteral("-c:s:%1").arg(_subtitles) << writer;
        _subtitle_streams << stream.index;
        _writers << writer;
        ++_subtitles;
    }

    QStringList options() const { return _maps + _codecs; }
    // The kept subtitle streams' numbers in the input, and how each is written: "copy" or an encoder.
    const QList<int>& subtitle_streams() const { return _subtitle_streams; }
    const QStringList& subtitle_writers() const { return _writers; }

private:
    bool _subtitles_apart;
    QStringList _maps;
    QStringList _codecs;
    QList<int> _subtitle_streams;
    QStringList _writers;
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

double clip_length(double start, double end) {
    return std::max(end - start, 0.0);
}

QStringList command_head(const Tools& tools, const QString& input_path, double start, double end) {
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
            number_text(clip_length(start, end))};
}

// The window's exports read a range from 0 without seeking: a file without an index (an FLV as
// ffmpeg writes it) cannot be sought to 0, and ffmpeg then writes nothing. A Start before 0 is
// passed on as it is. The copy of the
// subtitles begins at Start as the export's timeline does; seeking it by its timestamps keeps them
// as they are instead of moving its first cue to the time of Start.
QStringList export_head(const Tools& tools, const QString& input_path, double start, double end,
                        const QString& subtitles_path) {
    QStringList head{tools.ffmpeg, QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error")};
    if (start != 0.0)
        head << QStringLiteral("-ss") << number_text(start);
    head << QStringLiteral("-i") << input_path;
    if (!subtitles_path.isEmpty())
        head << QStringLiteral("-seek_timestamp") << QStringLiteral("1") << QStringLiteral("-ss") << QStringLiteral("0")
             << QStringLiteral("-i") << subtitles_path;
    return head << QStringLiteral("-t") << number_text(clip_length(start, end));
}

TrackChoice choose_tracks(const MediaInfo& input, const QString& output_extension, bool lossless,
                          bool subtitles_apart) {
    TrackChoice choice(subtitles_apart);
    const MultiTrackFormat* format = multi_track_format(output_extension);
    if (!format)
        return choice;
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
    return choice;
}

// The codecs a re-encoding trim writes into a format: its own, where it has them.
struct FormatCodecs {
    QStringList extensions;
    QStringList video;
    QStringList audio;
    // Named as sound only, so that a trim told only the name encodes only the sound.
    bool sound_only = false;
    // ffmpeg's own choice of streams for it takes a cover picture along, which is then copied; in
    // the other formats a sound-only file leaves its picture out.
    bool covers = false;
};

const QStringList H264{"-c:v", "libx264", "-crf", "18"};
const QStringList AAC{"-c:a", "aac"};
const QStringList MP3{"-c:a", "libmp3lame", "-q:a", "2"};
const QStringList WINDOWS_MEDIA_VIDEO{"-c:v", "wmv2", "-q:v", "2"};
const QStringList WINDOWS_MEDIA_AUDIO{"-c:a", "wmav2"};

const std::vector<FormatCodecs> FORMAT_CODECS = {
    {{".mp3"}, H264, MP3, true, true},
    {{".flac"}, H264, {"-c:a", "flac"}, true, true},
    {{".wav"}, H264, {"-c:a", "pcm_s16le"}, true, false},
    {{".ogg"}, {"-c:v", "libtheora", "-q:v", "7"}, {"-c:a", "libvorbis"}, true, false},
    {{".opus"}, H264, {"-c:a", "libopus"}, true, false},
    {{".aac", ".m4a"}, H264, AAC, true, false},
    {{".wma"}, WINDOWS_MEDIA_VIDEO, WINDOWS_MEDIA_AUDIO, true, false},
    {{".wmv"}, WINDOWS_MEDIA_VIDEO, WINDOWS_MEDIA_AUDIO, false, false},
    {{".webm"}, {"-c:v", "libvpx-vp9", "-crf", "30"}, {"-c:a", "libopus"}, false, false},
    {{".avi"}, H264, MP3, false, false},
};
// MP4, M4V, QuickTime, Matroska, Flash video and any other.
const FormatCodecs H264_AND_AAC{{}, H264, AAC, false, false};

const FormatCodecs& format_codecs(const QString& extension) {
    const QString lower = extension.toLower();
    const auto found = std::ranges::find_if(
        FORMAT_CODECS, [&](const FormatCodecs& format) { return format.extensions.contains(lower); });
    return found == FORMAT_CODECS.end() ? H264_AND_AAC : *found;
}

QStringList sound_codecs(const FormatCodecs& codecs) {
    return codecs.audio + (codecs.covers ? QStringList{"-c:v", "copy"} : QStringList{"-vn"});
}

QStringList stream_copy() {
    return {QStringLiteral("-c"), QStringLiteral("copy")};
}

QStringList trim_tail(const QString& output_path) {
    return {QStringLiteral("-avoid_negative_ts"), QStringLiteral("make_zero"), output_path};
}

// What holds a re-encoded picture to the frames the previews show, from the first at or after
// Start to the last before End. ffmpeg's -t counts from the first frame it keeps, which may lie
// up to a frame after Start, so the end is cut by time in a filter; the constant rate ffmpeg gives
// MP4 would show such a first frame twice, so each frame keeps its own time instead (-vsync, which
// FFmpeg 4 knows as well as 7), in the source's time base, where that time is exact.
QStringList exact_frames(double seconds) {
    return {QStringLiteral("-vf"),
            QStringLiteral("trim=end=") + number_text(seconds),
            QStringLiteral("-vsync"),
            QStringLiteral("vfr"),
            QStringLiteral("-enc_time_base:v"),
            QStringLiteral("-1")};
}

// A preset with filters of its own for the picture (the GIF's frame rate) keeps them as they are.
bool filters_picture(const QStringList& preset_args) {
    return preset_args.contains(QStringLiteral("-vf")) || preset_args.contains(QStringLiteral("-filter:v")) ||
           preset_args.contains(QStringLiteral("-filter_complex"));
}

// A conversion to sound only would otherwise decode and encode the picture for nothing, and a
// FLAC or MP3 would carry it along as a picture; a sound file's cover is copied instead where the
// format holds one.
QStringList conversion_codecs(const QStringList& preset_args, bool copy_cover = false) {
    const bool sound_only =
        preset_args.contains(QStringLiteral("-c:a")) && !preset_args.contains(QStringLiteral("-c:v"));
    if (!sound_only)
        return preset_args;
    return (copy_cover ? QStringList{QStringLiteral("-c:v"), QStringLiteral("copy")}
                       : QStringList{QStringLiteral("-vn")}) +
           preset_args;
}

QStringList reencoded_trim_codecs(const MediaInfo& input, const QString& extension, double seconds) {
    const FormatCodecs& codecs = format_codecs(extension);
    if (input.video_tracks() == 0)
        return sound_codecs(codecs);
    return codecs.video + codecs.audio + exact_frames(seconds);
}

// Subtitles read from their copy were cut there.
QStringList subtitle_clip(const TrackChoice& tracks, const QString& subtitles_path, double seconds) {
    if (tracks.subtitle_writers().isEmpty() || !subtitles_path.isEmpty())
        return {};
    return subtitle_clip_options(seconds);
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
    return choose_tracks(input, output_extension, lossless, false).options();
}

QStringList subtitle_clip_options(double seconds) {
    const QString end = number_text(seconds);
    return {QStringLiteral("-bsf:s"),
            QStringLiteral("noise=drop=lt(pts\\,0)*lte(pts+duration\\,0)+gte(pts*tb\\,%1),"
                           "setts=ts=max(TS\\,0):duration=max(min(PTS+DURATION\\,%1/TB)-max(PTS\\,0)\\,0)")
                .arg(end)};
}

QStringList build_trim_command(const Tools& tools, const QString& input_path, const QString& output_path, double start,
                               double end, bool lossless, const QStringList& tracks) {
    const FormatCodecs& codecs = format_codecs(file_extension(output_path));
    const QStringList chosen = lossless            ? stream_copy()
                               : codecs.sound_only ? sound_codecs(codecs)
                                                   : codecs.video + codecs.audio;
    return command_head(tools, input_path, start, end) + tracks + chosen + trim_tail(output_path);
}

QStringList build_trim_command(const QString& input_path, const QString& output_path, double start, double end,
                               bool lossless) {
    return build_trim_command(find_tools(), input_path, output_path, start, end, lossless, {});
}

QStringList build_convert_command(const Tools& tools, const QString& input_path, const QString& output_path,
                                  double start, double end, const QStringList& preset_args, const QStringList& tracks) {
    return command_head(tools, input_path, start, end) + tracks + conversion_codecs(preset_args) +
           QStringList{output_path};
}

QStringList build_convert_command(const QString& input_path, const QString& output_path, double start, double end,
                                  const QStringList& preset_args) {
    return build_convert_command(find_tools(), input_path, output_path, start, end, preset_args, {});
}

QStringList build_trim_export(const Tools& tools, const MediaInfo& input, const QString& output_path, double start,
                              double end, bool lossless, const QString& subtitles_path) {
    const QString extension = file_extension(input.path);
    const double seconds = clip_length(start, end);
    const TrackChoice tracks = choose_tracks(input, extension, lossless, !subtitles_path.isEmpty());
    const QStringList codecs = lossless ? stream_copy() : reencoded_trim_codecs(input, extension, seconds);
    return export_head(tools, input.path, start, end, subtitles_path) + tracks.options() + codecs +
           subtitle_clip(tracks, subtitles_path, seconds) + trim_tail(output_path);
}

QStringList build_conversion_export(const Tools& tools, const MediaInfo& input, const QString& output_path,
                                    double start, double end, const ConvertPreset& preset,
                                    const QString& subtitles_path) {
    const double seconds = clip_length(start, end);
    const TrackChoice tracks = choose_tracks(input, preset.extension, false, !subtitles_path.isEmpty());
    const bool copy_cover = input.video_tracks() == 0 && format_codecs(preset.extension).covers;
    QStringList codecs = conversion_codecs(preset.args, copy_cover);
    if (writes_video(preset) && !filters_picture(preset.args) && input.video_tracks() > 0)
        codecs += exact_frames(seconds);
    return export_head(tools, input.path, start, end, subtitles_path) + tracks.options() + codecs +
           subtitle_clip(tracks, subtitles_path, seconds) + QStringList{output_path};
}

bool reencodes_subtitles(const MediaInfo& input, const QString& output_extension, bool lossless) {
    const TrackChoice tracks = choose_tracks(input, output_extension, lossless, false);
    return !lossless && std::ranges::any_of(tracks.subtitle_writers(),
                                            [](const QString& writer) { return writer != QLatin1String("copy"); });
}

QStringList build_subtitle_copy(const Tools& tools, const MediaInfo& input, const QString& output_extension,
                                const QString& copy_path, double start, double end) {
    QStringList maps;
    // Kept, since the loop would otherwise run over the list of a choice already gone.
    const TrackChoice tracks = choose_tracks(input, output_extension, false, false);
    for (const int stream : tracks.subtitle_streams())
        maps << QStringLiteral("-map") << QStringLiteral("0:%1").arg(stream);
    return export_head(tools, input.path, start, end, {}) + maps + stream_copy() +
           subtitle_clip_options(clip_length(start, end)) + QStringList{copy_path};
}

} // namespace velmora
