#pragma once

#include "result.h"
#include "tool_runner.h"
#include "tools.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace velmora {

// One stream of a file, as much of it as deciding which streams an export keeps needs.
struct StreamInfo {
    // The stream's number in the file, as "-map 0:{index}" names it.
    int index = 0;
    // "video", "audio", "subtitle", "attachment", "data"; empty when the report names none.
    QString kind;
    // Empty when the report names none.
    QString codec;
    // A cover picture, which ffprobe lists as a video stream but which is no track.
    bool attached_picture = false;
    // Where the stream ends in the file, in seconds; none when the report does not say. A
    // picture or a sound may end well before the file does.
    std::optional<double> end;
};

struct MediaInfo {
    QString path;
    double duration = 0.0;
    QString format_name;
    std::optional<QString> video_codec;
    std::optional<QString> audio_codec;
    std::optional<int> width;
    std::optional<int> height;
    std::optional<qint64> bitrate;
    // Frames per second of the video stream that supplied video_codec: its average rate, else
    // its base rate. None for a still picture such as cover art, and for a rate that is not a
    // ratio of whole numbers between 0 and 1000 (time codes step in milliseconds).
    std::optional<double> frame_rate;
    // Every stream, in the file's order.
    std::vector<StreamInfo> streams;
    // The length the file's header gives, when its streams all end well before that (a header
    // that claims 10 hours over 4 seconds of media): duration is then where the streams end.
    std::optional<double> header_duration;

    bool is_video() const;
    bool is_audio() const;
    // Streams of each kind; cover pictures are not counted as video tracks.
    int video_tracks() const;
    int audio_tracks() const;
    int subtitle_tracks() const;
    // For example: MP4 · 1920×1080 · H264 · AAC · 4500 kbps, or with more tracks
    // MKV · 1920×1080 · H264 · AAC · 2 audio tracks · subtitles · 4500 kbps
    QString summary() const;
};

// What the file holds in one line, as the window shows it under the file's name:
// "Duration 01:15.250 · MP4 · 1920×1080 · H264 · AAC · 4500 kbps · 25 fps", and after the
// duration "(the header claims 10:00:00.000)" when the header's length was not believed.
QString describe_media(const MediaInfo& media);

// "25 fps", "29.97 fps": at most two decimals, without trailing zeros; two significant digits
// below one frame a second ("0.25 fps").
QString frame_rate_text(double frames_per_second);

// How long probe_media waits for ffprobe, and how long the window waits before it asks whether
// to wait on.
inline constexpr std::chrono::milliseconds PROBE_PATIENCE{30000};

// Runs ffprobe on the file and reads its report, in an event loop of its own that lets no user
// input through, for at most the time limit; fails with a message for the user.
Result<MediaInfo> read_media(const Tools& tools, const QString& path,
                             std::chrono::milliseconds time_limit = PROBE_PATIENCE);
// The same with the programs looked up and the default time limit. Throws Error.
MediaInfo probe_media(const QString& path);

// What keeps the file from being media, found without running ffprobe and without opening
// anything but a regular file, which never blocks as a pipe would: nothing there, a folder, a
// device or pipe, no permission to read it, no bytes in it. None when ffprobe may try it.
std::optional<Failure> check_media_file(const QString& path);
// ffprobe on the file as a request for a ToolRunner, without a time limit; the failure of
// check_media_file instead when the file cannot be media.
Result<ToolRequest> probe_request(const Tools& tools, const QString& path);
// The file as a finished probe describes it, or why it cannot be opened.
Result<MediaInfo> probe_outcome(const QString& path, const Result<ToolExit>& run);
// Turns an ffprobe JSON report of the file at path into a MediaInfo. Throws Error.
MediaInfo parse_probe_report(const QString& path, const QByteArray& report);

// ffprobe asked for the file's format and streams as a JSON report on its standard output.
QStringList build_probe_command(const Tools& tools, const QString& path);

} // namespace velmora
