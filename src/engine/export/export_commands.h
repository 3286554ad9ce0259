#pragma once

#include "media_probe.h"
#include "tools.h"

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
QStringList track_options(const MediaInfo& input, const QString& output_extension, bool lossless);

// The options that cut every subtitle stream of a result to its first `seconds`, time 0 being
// Start as these commands write it: a cue that ends by Start or begins at End goes, and one across
// either end is cut there, so that no cue makes the result longer than the range. They act on the
// packets written (bitstream filters of FFmpeg 5.0 and later). FFmpeg 5.1 never flushes them for
// a stream it encodes, losing its last cue, so an export that encodes subtitles cuts them in a
// copy first (build_subtitle_copy).
QStringList subtitle_clip_options(double seconds);

// The ffmpeg command lines of an export, program first. The forms that take Tools read nothing
// and cannot fail; the others look the programs up first and keep ffmpeg's own choice of tracks.
// Track options (track_options) go before the codecs; without them ffmpeg picks one stream of
// each kind. A re-encoding trim writes the format's own codecs, told by the output's extension: a
// file named as sound only (.mp3, .flac, .wav, .ogg, .opus, .m4a, .wma, .aac) gets only its sound
// codec, keeping a cover where the format holds one; any other H.264 and AAC, or its own (WebM,
// Ogg, Windows Media, AVI). A conversion whose preset writes sound only leaves the picture out
// (-vn) before the preset's own arguments.
QStringList build_trim_command(const Tools& tools, const QString& input_path, const QString& output_path, double start,
                               double end, bool lossless, const QStringList& tracks);
QStringList build_trim_command(const QString& input_path, const QString& output_path, double start, double end,
                               bool lossless);
QStringList build_convert_command(const Tools& tools, const QString& input_path, const QString& output_path,
                                  double start, double end, const QStringList& preset_args, const QStringList& tracks);
QStringList build_convert_command(const QString& input_path, const QString& output_path, double start, double end,
                                  const QStringList& preset_args);

// The window's exports of start to end of a probed input, built as the forms above are: the
// tracks the result's format holds, the codecs for what the input holds (a sound-only file keeps
// to sound), subtitles cut to the range, and in a re-encoded picture exactly the frames the
// previews show, from the first at or after Start to the last before End. subtitles_path is the
// file build_subtitle_copy wrote, for an export that re-encodes subtitles; empty otherwise.
QStringList build_trim_export(const Tools& tools, const MediaInfo& input, const QString& output_path, double start,
                              double end, bool lossless, const QString& subtitles_path = {});
QStringList build_conversion_export(const Tools& tools, const MediaInfo& input, const QString& output_path,
                                    double start, double end, const ConvertPreset& preset,
                                    const QString& subtitles_path = {});
// Whether an export into a file of this extension re-encodes a subtitle stream it keeps.
bool reencodes_subtitles(const MediaInfo& input, const QString& output_extension, bool lossless);
// A copy of the subtitle streams that an export into output_extension keeps, start to end and cut
// to it, into copy_path, which has the input's own extension.
QStringList build_subtitle_copy(const Tools& tools, const MediaInfo& input, const QString& output_extension,
                                const QString& copy_path, double start, double end);

} // namespace velmora
