/*
 * Builds ffmpeg argument lists for trimming and converting a range of a file. Both kinds share
 * command_head, which names the program, the input and the range; the codec arguments follow, and
 * the output path comes last. That order counts, because ffmpeg applies options to the next file
 * named after them. Nothing is run here.
 */
#include "export_commands.h"

#include "config.h"
#include "number_text.h"

#include <algorithm>

namespace velmora {

namespace {

QStringList command_head(const Tools& tools, const QString& input_path, double start, double end) {
    // Because -ss stands before -i, the seek is done on the input and -t counts from there, so it
    // needs a length and not an end: 10 to 25 gives a seek of 10 and a length of 15. An end before
    // the start gives 0.
    const double duration = std::max(end - start, 0.0);
    return {tools.ffmpeg, QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-ss"), number_text(start), QStringLiteral("-i"),
            input_path, QStringLiteral("-t"), number_text(duration)};
}

} // namespace

// The args name no container, so ffmpeg picks it from the output's extension, and the codecs must
// fit that extension. The GIF filter's scale=480:-1 sets the width and derives the height:
// 1920x1080 becomes 480x270.
const std::vector<ConvertPreset> CONVERT_PRESETS = {
    {QStringLiteral("MP3 (audio)"), QStringLiteral(".mp3"), {"-c:a", "libmp3lame", "-q:a", "2"}},
    {QStringLiteral("WAV (audio)"), QStringLiteral(".wav"), {"-c:a", "pcm_s16le"}},
    {QStringLiteral("AAC (audio)"), QStringLiteral(".aac"), {"-c:a", "aac", "-b:a", "192k"}},
    {QStringLiteral("FLAC (audio)"), QStringLiteral(".flac"), {"-c:a", "flac"}},
    {QStringLiteral("MP4 (video)"), QStringLiteral(".mp4"),
     {"-c:v", "libx264", "-crf", "18", "-c:a", "aac", "-b:a", "192k"}},
    {QStringLiteral("MKV (video)"), QStringLiteral(".mkv"), {"-c:v", "libx264", "-crf", "18", "-c:a", "aac"}},
    {QStringLiteral("WEBM (video)"), QStringLiteral(".webm"),
     {"-c:v", "libvpx-vp9", "-crf", "30", "-c:a", "libopus"}},
    {QStringLiteral("GIF (video)"), QStringLiteral(".gif"),
     {"-vf", "fps=15,scale=480:-1:flags=lanczos", "-c:v", "gif"}},
};

QStringList build_trim_command(const Tools& tools, const QString& input_path, const QString& output_path,
                               double start, double end, bool lossless) {
    const QStringList codecs = lossless ? QStringList{"-c", "copy"}
                                        : QStringList{"-c:v", "libx264", "-crf", "18", "-c:a", "aac"};
    // make_zero shifts the timestamps so that the result's first one is 0.
    return command_head(tools, input_path, start, end) + codecs
           + QStringList{QStringLiteral("-avoid_negative_ts"), QStringLiteral("make_zero"), output_path};
}

QStringList build_trim_command(const QString& input_path, const QString& output_path, double start, double end,
                               bool lossless) {
    return build_trim_command(find_tools(), input_path, output_path, start, end, lossless);
}

QStringList build_convert_command(const Tools& tools, const QString& input_path, const QString& output_path,
                                  double start, double end, const QStringList& preset_args) {
    return command_head(tools, input_path, start, end) + preset_args + QStringList{output_path};
}

QStringList build_convert_command(const QString& input_path, const QString& output_path, double start, double end,
                                  const QStringList& preset_args) {
    return build_convert_command(find_tools(), input_path, output_path, start, end, preset_args);
}

} // namespace velmora
