#pragma once

#include "tools.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// Runs ffprobe on the file and reads its report. Throws Error with a message for the user.
MediaInfo probe_media(const QString& path);
// Turns an ffprobe JSON report of the file at path into a MediaInfo. Throws Error.
MediaInfo parse_probe_report(const QString& path, const QByteArray& report);

// ffprobe asked for the file's format and streams as a JSON report on its standard output.
QStringList build_probe_command(const Tools& tools, const QString& path);
QStringList build_probe_command(const QString& path);

} // namespace velmora
