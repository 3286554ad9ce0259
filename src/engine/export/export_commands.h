#pragma once

#include "media_probe.h"
#include "tools.h"
#include "track_selection.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace velmora {

struct ConvertPreset {
    QString name;
    QString extension;
    QStringList args;
};

// In the order of the "Output format" menu.
extern const std::vector<ConvertPreset> CONVERT_PRESETS;

// Whether the preset's results hold a picture (it chooses a video codec) or a sound.
bool writes_video(const ConvertPreset& preset);
bool writes_audio(const ConvertPreset& preset);

// The options that keep every track of the input that a file with this extension can hold:
// "-map" for each stream kept, and how its subtitles are written. A lossless trim keeps every
// video, audio, subtitle and attachment stream the format takes as it is; a re-encode keeps the
// first video track, every audio track and the subtitles the format can take. Empty for formats
// with room for one track of each kind, where ffmpeg's own choice stands.
//
// With a selection, only the streams it names are considered: in a format with room for one track
// of each kind, the first chosen picture and the first chosen sound that the format takes.
QStringList track_options(const MediaInfo& input, const QString& output_extension, bool lossless,
                          const std::optional<TrackSelection>& selection = std::nullopt);
// Why none of the chosen tracks can be written into a file with this extension (no picture or
// sound among them that it takes), or none.
std::optional<QString> track_problem(const MediaInfo& input, const QString& output_extension, bool lossless,
                                     const TrackSelection& selection);

// The ffmpeg command lines of an export, program first. The forms that take Tools read nothing
// and cannot fail; the others look the programs up first and keep ffmpeg's own choice of tracks.
// Track options (track_options) go before the codecs; without them ffmpeg picks one stream of
// each kind.
QStringList build_trim_command(const Tools& tools, const QString& input_path, const QString& output_path, double start,
                               double end, bool lossless, const QStringList& tracks);
QStringList build_trim_command(const QString& input_path, const QString& output_path, double start, double end,
                               bool lossless);
QStringList build_convert_command(const Tools& tools, const QString& input_path, const QString& output_path,
                                  double start, double end, const QStringList& preset_args, const QStringList& tracks);
QStringList build_convert_command(const QString& input_path, const QString& output_path, double start, double end,
                                  const QStringList& preset_args);

} // namespace velmora
