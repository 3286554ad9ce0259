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

    bool is_video() const;
    bool is_audio() const;
    // For example: MP4 · 1920×1080 · H264 · AAC · 4500 kbps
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
