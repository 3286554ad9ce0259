#pragma once

#include "tools.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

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

    bool is_video() const;
    bool is_audio() const;
    // For example: MP4 · 1920×1080 · H264 · AAC · 4500 kbps
    QString summary() const;
};

// "25 fps", "29.97 fps": at most two decimals, without trailing zeros; two significant digits
// below one frame a second ("0.25 fps").
QString frame_rate_text(double frames_per_second);

// Runs ffprobe on the file and reads its report. Throws Error with a message for the user.
MediaInfo probe_media(const QString& path);
// Turns an ffprobe JSON report of the file at path into a MediaInfo. Throws Error.
MediaInfo parse_probe_report(const QString& path, const QByteArray& report);

// ffprobe asked for the file's format and streams as a JSON report on its standard output.
QStringList build_probe_command(const Tools& tools, const QString& path);
QStringList build_probe_command(const QString& path);

} // namespace velmora
