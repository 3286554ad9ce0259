#pragma once

#include "result.h"
#include "tool_wait.h"
#include "tools.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velmora {

// A ratio as ffprobe writes time bases and frame rates ("1/12800", "30000/1001").
struct Rational {
    qint64 num = 0;
    qint64 den = 1;

    double value() const { return double(num) / double(den); }
    bool operator==(const Rational&) const = default;
};

struct VideoFacts {
    int index = 0;
    QString codec;
    QString profile;
    int level = 0;
    QString pixel_format;
    int width = 0;
    int height = 0;
    Rational time_base;
    Rational frame_rate; // the average over the stream
    bool progressive = true;
    bool picture = false; // a cover image, not a moving picture
    bool rotated = false;
    // Frames are decoded ahead of being shown (B-frames).
    bool reorders = false;
};

struct AudioFacts {
    int index = 0;
    QString codec;
    Rational time_base;
    // The samples a decoder skips at the start (Opus's pre-skip), in seconds; Matroska records it
    // as the track's codec delay.
    double codec_delay = 0.0;
};

struct SubtitleFacts {
    int index = 0;
    QString codec;
    Rational time_base;
};

// What a frame-accurate cut needs to know of a file beyond its MediaInfo: the streams' time bases,
// the video's profile and pixel format, and the container as the demuxer and the name say.
struct SourceFacts {
    QString path;
    // The name's extension in lower case ("mp4", "mkv"), the word MediaInfo::format_name uses.
    QString container;
    // The demuxer's names for what it read ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm").
    QStringList demuxer_names;
    // The file's own timestamp of its start, which Start and End are counted from.
    double start_time = 0.0;
    std::optional<VideoFacts> video;
    // The first audio track, and every one in the file's order: a cut keeps them all.
    std::optional<AudioFacts> audio;
    std::vector<AudioFacts> audio_tracks;
    std::vector<SubtitleFacts> subtitles;
};

// ffprobe reporting the format and every stream's facts as JSON.
QStringList build_source_facts_command(const Tools& tools, const QString& path);
// Reads that report; the first video stream and every audio and subtitle stream are the ones a
// cut keeps.
Result<SourceFacts> parse_source_facts(const QString& path, const QByteArray& report);
// How far before Start ffmpeg's own seek (the -ss of a plain lossless trim) looks for a keyframe:
// in a container it seeks by decoding times (all but MP4 and MOV), with frames decoded ahead of
// being shown, it seeks 3/23 s early, so a Start on a keyframe or up to that after it starts the
// cut at the keyframe before.
double lossless_seek_lead(const SourceFacts& facts);

ToolRead<SourceFacts> source_facts_read(const Tools& tools, const QString& path);
Result<SourceFacts> read_source_facts(const Tools& tools, const QString& path);

} // namespace velmora
