#pragma once

#include <QString>
#include <QStringList>

// Small media files made at test time with ffmpeg's lavfi sources, so no sample is ever shipped.
namespace velmora::testing {

// Each maker writes into dir and returns the full path; it throws std::runtime_error on failure.
// H.264 video (320×240, 25 fps) and AAC audio.
QString make_mp4(const QString& dir, const QString& name = QStringLiteral("clip.mp4"),
                 double seconds = 3.0);
// MP3 audio at 128 kbit/s, optionally with a PNG picture as an attached cover.
QString make_mp3(const QString& dir, const QString& name = QStringLiteral("song.mp3"),
                 double seconds = 3.0, bool cover_art = false);
// Matroska with one H.264 video stream and two audio streams (first AAC, second MP3).
QString make_two_audio(const QString& dir, const QString& name = QStringLiteral("dual.mkv"),
                       double seconds = 2.0);
// Video, two audio tracks and, when asked, a subtitle track, in the container the name's
// extension gives: Matroska (AAC and MP3, SubRip) or MP4 (two AAC, mov_text).
QString make_tracks(const QString& dir, const QString& name, double seconds = 2.0, bool subtitles = true);
// Matroska with 16 bytes overwritten 30 % of the way in: ffmpeg reads it with error lines and
// still writes the whole length.
QString make_scratched(const QString& dir, const QString& name = QStringLiteral("scratched.mkv"),
                       double seconds = 4.0);
// Matroska whose second half is missing while its header still gives the whole length; a lossless
// trim of it ends cleanly with a file of a few hundred bytes that does not play.
QString make_cut_off(const QString& dir, const QString& name = QStringLiteral("cut.mkv"), double seconds = 4.0);
// One 32×32 red picture: a file with neither a video nor an audio stream, and no length.
QString make_still(const QString& dir, const QString& name = QStringLiteral("still.png"));
// An MP4 cut off after its first few hundred bytes, which ffprobe rejects.
QString make_damaged(const QString& dir, const QString& name = QStringLiteral("damaged.mp4"));
// Copies a file under another name (for names without an extension, odd characters…).
QString copy_as(const QString& source, const QString& dir, const QString& name);

// Reads the container duration and the stream kinds with ffprobe directly.
double probed_duration(const QString& path);
QStringList probed_codec_types(const QString& path);

} // namespace velmora::testing
