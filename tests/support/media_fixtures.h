#pragma once

#include <QString>
#include <QStringList>

// Small media files made at test time with ffmpeg's lavfi sources, so no sample is ever shipped.
namespace velmora::testing {

// Each maker writes into dir and returns the full path; it throws std::runtime_error on failure.
// H.264 video (320×240, 25 fps) and AAC audio.
QString make_mp4(const QString& dir, const QString& name = QStringLiteral("clip.mp4"), double seconds = 3.0);
// H.264 video whose every frame is one flat colour that tells its number (counted_frame reads
// it back), 160×120 at 25 fps with a key frame every two seconds (and nowhere else) and B-frames, and AAC audio.
// The picture may end before the sound does.
QString make_counting_video(const QString& dir, const QString& name = QStringLiteral("counting.mp4"),
                            double seconds = 4.0, double picture_seconds = -1.0);
// The number of the counting video's frame of this colour (0 to 215), or -1 for another colour.
int counted_frame(int red, int green, int blue);
// H.264 video of one flat colour (a name ffmpeg knows, such as "red"), 160×120 at 25 fps.
QString make_solid_video(const QString& dir, const QString& name, const QString& colour, double seconds = 4.0);
// A long H.264 video made quickly: 32×32 at 5 fps, a keyframe every two seconds, no sound.
QString make_long_tiny_video(const QString& dir, const QString& name, double seconds);
// MPEG-4 Part 2 video (ffmpeg's mpeg4 encoder), 160×120 at 25 fps, in MP4: a codec that a
// frame-accurate cut does not re-encode.
QString make_mpeg4_video(const QString& dir, const QString& name = QStringLiteral("mpeg4.mp4"), double seconds = 2.0);
// H.264 of a moving picture in shades of red only, eight times as tall as wide (48×384) at 25 fps
// with a single key frame: the timeline strip has so many places for it that they take more ffmpeg
// runs than run at once, so the first of them are shown while others have not even started.
QString make_tall_red_video(const QString& dir, const QString& name = QStringLiteral("tall-red.mp4"),
                            double seconds = 6.0);
// One second of 160×120 H.264 whose pixels are twice as wide as high (shown at 320×120).
QString make_wide_pixels(const QString& dir, const QString& name = QStringLiteral("wide-pixels.mp4"));
// MP3 audio at 128 kbit/s, optionally with a PNG picture as an attached cover.
QString make_mp3(const QString& dir, const QString& name = QStringLiteral("song.mp3"), double seconds = 3.0,
                 bool cover_art = false);
// MP3 audio that is silent but for a loud tone in its second second.
QString make_burst_mp3(const QString& dir, const QString& name = QStringLiteral("burst.mp3"), double seconds = 3.0);
// H.264 video and AAC audio whose sound stops after sound_seconds, in the container the name's
// extension gives (MP4 or Matroska).
QString make_short_sound(const QString& dir, const QString& name, double seconds, double sound_seconds);
// Matroska with one H.264 video stream and two audio streams (first AAC, second MP3).
QString make_two_audio(const QString& dir, const QString& name = QStringLiteral("dual.mkv"), double seconds = 2.0);
// Video, two audio tracks and, when asked, a subtitle track, in the container the name's
// extension gives: Matroska (AAC and MP3, SubRip) or MP4 (two AAC, mov_text).
QString make_tracks(const QString& dir, const QString& name, double seconds = 2.0, bool subtitles = true);
// Sound only, a beep at the start of every second, in the format the name's extension gives and
// with the codec ffmpeg writes there unless told otherwise.
QString make_sound(const QString& dir, const QString& name, double seconds = 3.0);
// A tiny clip, 64×48 at 10 fps with sound, in the format the name's extension gives and with the
// codecs ffmpeg writes there unless told otherwise.
QString make_small_clip(const QString& dir, const QString& name, double seconds = 1.0);
// H.264 video (160×120, 25 fps) with a key frame every second and one subtitle track whose cues
// are given as SubRip text, in the container the name's extension gives: Matroska (SubRip) or MP4
// (mov_text). No sound, whose encoder's delay would move everything else in Matroska.
QString make_subtitled(const QString& dir, const QString& name, double seconds, const QString& cues);
// MP4 of H.264 video and AAC audio whose movie header claims claimed_seconds while its streams
// hold seconds.
QString make_overstated_mp4(const QString& dir, const QString& name, double seconds, double claimed_seconds);
// Matroska with 16 bytes overwritten 30 % of the way in: ffmpeg reads it with error lines and
// still writes the whole length.
QString make_scratched(const QString& dir, const QString& name = QStringLiteral("scratched.mkv"), double seconds = 4.0);
// Matroska whose second half is missing while its header still gives the whole length: ffmpeg
// copies the half that is there and ends cleanly. Sought to 0 (-ss 0), which it cannot be, it
// writes a few hundred bytes that do not play.
QString make_cut_off(const QString& dir, const QString& name = QStringLiteral("cut.mkv"), double seconds = 4.0);
// One 32×32 red picture: a file with neither a video nor an audio stream, and no length.
QString make_still(const QString& dir, const QString& name = QStringLiteral("still.png"));
// An MP4 cut off after its first few hundred bytes, which ffprobe rejects.
QString make_damaged(const QString& dir, const QString& name = QStringLiteral("damaged.mp4"));
// Two seconds of 64×48 H.264 without sound at a frame rate ffmpeg reads ("30000/1001", "25").
QString make_rate_video(const QString& dir, const QString& name, const QString& rate);
// Two seconds of 64×48 H.264 of variable frame rate: frames 20 ms apart for half a second, then
// 70 ms apart, off any grid of a constant rate.
QString make_variable_rate_video(const QString& dir, const QString& name = QStringLiteral("variable.mp4"));
// Every frame's start in seconds from the file's start, sorted, as ffprobe lists them.
QList<double> probed_frame_times(const QString& path);

// Copies a file under another name (for names without an extension, odd characters…).
QString copy_as(const QString& source, const QString& dir, const QString& name);
// An MP4 copy of source from `from` seconds on, as a lossless copy of it writes one: its first
// keyframe lies before the copy's start, hidden by an edit list, as do the frames up to `from`.
QString make_edit_listed(const QString& source, const QString& dir, const QString& name, double from);

// Whether the ffmpeg the program finds has what frame-accurate cuts use (FFmpeg 5.1 or later; the
// Windows tests' ffmpeg is older).
bool ffmpeg_makes_frame_accurate_cuts();

// Reads the container duration and the stream kinds with ffprobe directly.
double probed_duration(const QString& path);
QStringList probed_codec_types(const QString& path);

} // namespace velmora::testing
