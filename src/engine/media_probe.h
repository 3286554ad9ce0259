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
    // Every stream, in the file's order.
    std::vector<StreamInfo> streams;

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

// How long probe_media waits for ffprobe, and how long the window waits before it asks whether
// to wait on.
inline constexpr std::chrono::milliseconds PROBE_PATIENCE{30000};

// Runs ffprobe on the file and reads its report, in an event loop of its own that lets no user
// input through, for at most the time limit. Throws Error with a message for the user.
MediaInfo probe_media(const QString& path);
MediaInfo probe_media(const QString& path, std::chrono::milliseconds time_limit);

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
QStringList build_probe_command(const QString& path);

} // namespace velmora
