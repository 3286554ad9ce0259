/*
 * Builds small media files for tests by running ffmpeg on synthetic sources, and reads back with
 * ffprobe what a file holds. The builders that encode or stream copy put together an argument list
 * and pass it to make(), which runs ffmpeg once for a given list and afterwards writes the
 * remembered bytes out again. Fixtures that must be broken or untruthful start from such a file
 * and are then patched, shortened or truncated on disk. Failures go to fail_setup, and the code
 * after such a call has no branch for the failure, so it counts on the call not returning.
 */
#include "media_fixtures.h"
#include "patience.h"

#include "config.h"
#include "ffmpeg_version.h"
#include "files.h"
#include "setup_failure.h"
#include "tool_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace velmora::testing {

namespace {

// Runs the system's ffmpeg with "-y -hide_banner -loglevel error" and the given arguments.
// Returns ffmpeg's error text, or an empty text on success.
QString run_ffmpeg(const QStringList& args) {
    // waitForStarted is checked apart from waitForFinished so that a missing program is told from
    // one that hangs. Error text printed by a run that exits with 0 is dropped, since an empty
    // text is what callers take as success.
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-y", "-hide_banner", "-loglevel", "error"} + args);
    if (!ffmpeg.waitForStarted(PATIENCE_MS))
        return "ffmpeg did not start: " + ffmpeg.errorString();
    if (!ffmpeg.waitForFinished(PATIENCE_MS))
        return "ffmpeg did not finish";
    const QString errors = QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        return errors.isEmpty() ? QStringLiteral("ffmpeg failed") : errors;
    return {};
}

QString path_in(const QString& dir, const QString& name) {
    return QDir(dir).filePath(name);
}

// What each set of arguments made, for the rest of this test program: test functions ask for
// the same few files again and again, and encoding them anew is most of what many tests cost.
// The key holds the output's extension too, which chooses the format where no -f does.
std::map<QStringList, QByteArray>& made_before() {
    // Built on the first call and kept until the program ends, with the whole bytes of each file
    // in memory. Nothing locks it, so fixtures have to be made from one thread at a time.
    static std::map<QStringList, QByteArray> made;
    return made;
}

// The output path is left out of the key, so the same arguments under another name or directory
// reuse the earlier bytes if the extension agrees. Input files count by their path and not by
// their content: an input whose content varies needs a name that varies with it. The bytes are
// remembered before the caller gets the path, so a caller may damage the file on disk without
// spoiling later copies.
QString make(const QString& output, const QStringList& args) {
    const QStringList key = args + QStringList{QFileInfo(output).suffix()};
    if (const auto seen = made_before().find(key); seen != made_before().end()) {
        if (!write_file(output, seen->second))
            fail_setup("cannot write " + output);
        return output;
    }
    const QString error = run_ffmpeg(args + QStringList{output});
    if (!error.isEmpty())
        fail_setup("ffmpeg could not make " + output + ": " + error);
    QFile made(output);
    if (!made.open(QIODevice::ReadOnly))
        fail_setup("cannot read " + output);
    made_before().emplace(key, made.readAll());
    return output;
}

// The picture is input 0 and the tone input 1. Callers that add inputs rely on this order in their
// -map options, where the next input is 2.
QStringList sine_and_picture(double seconds) {
    const QString length = QString::number(seconds);
    return {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + length,
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + length};
}

// waitForFinished also returns false when ffprobe never started, so one check covers both cases.
// Output that is not a JSON object gives an empty object, from which the callers read zeros or
// empty lists.
QJsonObject probe_report(const QString& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path});
    if (!probe.waitForFinished(PATIENCE_MS) || probe.exitCode() != 0)
        fail_setup("ffprobe could not read " + path);
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

// Matroska has its track headers at the front, so a file scratched in the middle or cut at the end
// can still be opened. An MP4 written with these options has its index at the end and would be
// lost with it.
QString make_matroska(const QString& dir, const QString& name, double seconds) {
    return make(path_in(dir, name),
                sine_and_picture(seconds) + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                        "yuv420p", "-c:a", "aac", "-shortest", "-f", "matroska"});
}

} // namespace

QString make_mp4(const QString& dir, const QString& name, double seconds) {
    return make(path_in(dir, name),
                sine_and_picture(seconds) + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                                        "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4"});
}

namespace {

// Six levels in each of red, green and blue: far enough apart to survive H.264 and scaling.
constexpr int LEVEL_BASE = 20;
// With the base of 20 the levels are 20, 63, 106, 149, 192 and 235, all within eight bits. The
// filter text in make_counting_video has the number of levels written out as 6, so LEVELS cannot
// change alone.
constexpr int LEVEL_STEP = 43;
constexpr int LEVELS = 6;

// Adding half a step before dividing picks the nearest level, and a value more than 12 away from
// it is refused instead of guessed. For example, 70 gives 71 / 43 = 1 and lies 7 from 63, so it is
// level 1; 80 also gives 1 but lies 17 away, so the result is -1.
int level_of(int value) {
    const int level = (value - LEVEL_BASE + LEVEL_STEP / 2) / LEVEL_STEP;
    if (value < LEVEL_BASE - LEVEL_STEP / 2 || level >= LEVELS ||
        std::abs(value - (LEVEL_BASE + level * LEVEL_STEP)) > 12)
        return -1;
    return level;
}

} // namespace

// Paints each frame in one flat colour that spells its number in base 6: red holds the ones, green
// the sixes, blue the thirty-sixes. Frame 100 is 4 + 6 * 4 + 36 * 2, so it is drawn as red 192,
// green 192, blue 106. The code repeats after 216 frames, which is 8.64 seconds at 25 a second. A
// negative picture_seconds makes the picture as long as the sound; otherwise the two may end
// apart, as there is no -shortest.
QString make_counting_video(const QString& dir, const QString& name, double seconds, double picture_seconds) {
    const QString length = QString::number(seconds);
    const QString picture_length = QString::number(picture_seconds < 0.0 ? seconds : picture_seconds);
    const QString colour = QStringLiteral("format=gbrp,geq=r='%1+%2*mod(N\\,6)':g='%1+%2*mod(floor(N/6)\\,6)'"
                                          ":b='%1+%2*mod(floor(N/36)\\,6)'")
                               .arg(LEVEL_BASE)
                               .arg(LEVEL_STEP);
    // The low -crf keeps the colours close enough to their levels for level_of to accept them.
    // With scene cut detection off, keyframes come at the regular distance of 50 frames, or two
    // seconds, whatever the colours do.
    return make(path_in(dir, name), {"-f",
                                     "lavfi",
                                     "-i",
                                     "nullsrc=s=160x120:r=25:d=" + picture_length + "," + colour,
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=" + length,
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "superfast",
                                     "-crf",
                                     "10",
                                     "-g",
                                     "50",
                                     "-sc_threshold",
                                     "0",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-c:a",
                                     "aac",
                                     "-f",
                                     "mp4"});
}

// Reverses the colouring of make_counting_video: 192, 192, 106 are levels 4, 4, 2 and give 4 + 24
// + 72 = 100. The result is the frame number modulo 216, or -1 as soon as one channel is not near
// a level.
int counted_frame(int red, int green, int blue) {
    const int r = level_of(red);
    const int g = level_of(green);
    const int b = level_of(blue);
    if (r < 0 || g < 0 || b < 0)
        return -1;
    return r + LEVELS * g + LEVELS * LEVELS * b;
}

// The colour is put into the filter text as it is, so it must be one that ffmpeg's color source
// understands. The file has no sound.
QString make_solid_video(const QString& dir, const QString& name, const QString& colour, double seconds) {
    return make(path_in(dir, name),
                {"-f", "lavfi", "-i",
                 QStringLiteral("color=c=%1:size=160x120:rate=25:duration=%2").arg(colour).arg(seconds), "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mp4"});
}

// Tiny frames at five a second keep a long duration cheap: a minute is only 300 frames. A keyframe
// comes every 10 frames, which is two seconds.
QString make_long_tiny_video(const QString& dir, const QString& name, double seconds) {
    return make(path_in(dir, name),
                {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=32x32:rate=5:duration=%1").arg(seconds), "-c:v",
                 "libx264", "-preset", "ultrafast", "-g", "10", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-f",
                 "mp4"});
}

// The mpeg4 encoder writes MPEG-4 Part 2, so this is an MP4 whose video is not H.264.
QString make_mpeg4_video(const QString& dir, const QString& name, double seconds) {
    return make(path_in(dir, name),
                {"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=160x120:rate=25:duration=%1").arg(seconds), "-c:v",
                 "mpeg4", "-f", "mp4"});
}

// lutrgb clears green and blue and leaves the moving pattern in red alone. The keyframe distance
// of 100000 frames is over an hour at this rate, so a short clip has its first frame as its only
// keyframe, and reaching any later frame means decoding from the start.
QString make_tall_red_video(const QString& dir, const QString& name, double seconds) {
    return make(path_in(dir, name),
                {"-f", "lavfi", "-i",
                 "testsrc2=size=48x384:rate=25:duration=" + QString::number(seconds) + ",lutrgb=g=0:b=0", "-c:v",
                 "libx264", "-preset", "ultrafast", "-g", "100000", "-pix_fmt", "yuv420p", "-f", "mp4"});
}

// Pixels are marked as twice as wide as they are high, so the 160x120 frames are meant to be shown
// at 320x120. Code that looks at the stored size alone gets the wrong shape.
QString make_wide_pixels(const QString& dir, const QString& name) {
    return make(path_in(dir, name), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1,setsar=2", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mp4"});
}

// The cover becomes a second stream of the video type, marked as an attached picture. Both streams
// are mapped by hand so that the sound stays first.
QString make_mp3(const QString& dir, const QString& name, double seconds, bool cover_art) {
    const QString length = QString::number(seconds);
    QStringList args{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + length};
    if (cover_art) {
        args += {"-f", "lavfi", "-i",
                 // One frame from the source itself: FFmpeg 7 ends the whole output at -frames:v.
                 "color=c=orange:size=64x64:rate=1:duration=1", "-map", "0:a", "-map", "1:v", "-c:v", "png",
                 "-disposition:v", "attached_pic"};
    }
    args += {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"};
    return make(path_in(dir, name), args);
}

// Silence except for a loud tone from second 1 to second 2. A file of one second or less is
// therefore practically silent.
QString make_burst_mp3(const QString& dir, const QString& name, double seconds) {
    return make(path_in(dir, name),
                {"-f", "lavfi", "-i",
                 "aevalsrc='if(between(t,1,2),0.9*sin(2*PI*440*t),0)':s=44100:d=" + QString::number(seconds), "-c:a",
                 "libmp3lame", "-b:a", "128k", "-f", "mp3"});
}

// Without -shortest each stream keeps its own length, so the sound can end before the picture or
// after it. Any name that does not end in .mkv gives an MP4.
QString make_short_sound(const QString& dir, const QString& name, double seconds, double sound_seconds) {
    const QString container =
        name.endsWith(QStringLiteral(".mkv")) ? QStringLiteral("matroska") : QStringLiteral("mp4");
    return make(path_in(dir, name),
                {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + QString::number(seconds), "-f",
                 "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + QString::number(sound_seconds),
                 "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", container});
}

// The explicit maps are needed because ffmpeg by itself picks only one audio stream. The first
// track is the 440 Hz tone in AAC, the second an 880 Hz tone in MP3, so they differ in both pitch
// and codec.
QString make_two_audio(const QString& dir, const QString& name, double seconds) {
    const QString length = QString::number(seconds);
    return make(
        path_in(dir, name),
        sine_and_picture(seconds) +
            QStringList{"-f",      "lavfi",     "-i",       "sine=frequency=880:sample_rate=44100:duration=" + length,
                        "-map",    "0:v",       "-map",     "1:a",
                        "-map",    "2:a",       "-c:v",     "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a:0",  "aac",       "-c:a:1",   "libmp3lame",
                        "-f",      "matroska"});
}

// Makes one picture and two tones, with a subtitle track on request, in Matroska or MP4 according
// to the name. The codecs follow the container: MP4 gets mov_text, as it cannot hold SRT, and AAC
// for both tones.
QString make_tracks(const QString& dir, const QString& name, double seconds, bool subtitles) {
    const QString length = QString::number(seconds);
    const bool matroska = name.endsWith(QStringLiteral(".mkv"));
    QStringList args = sine_and_picture(seconds) +
                       QStringList{"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=" + length};
    // Kept apart from args because ffmpeg applies options to the next file named: every input has
    // to come before the maps, and the subtitle input is only added below. Being the fourth input,
    // it is number 3.
    QStringList maps{"-map", "0:v", "-map", "1:a", "-map", "2:a"};
    if (subtitles) {
        // The path of this file ends up in the arguments, so a subtitled fixture is encoded anew
        // for each directory or name.
        const QString cues = path_in(dir, name + ".srt");
        if (!write_file(cues, "1\n00:00:00,000 --> 00:00:00,900\nHello\n\n2\n00:00:01,000 --> 00:00:01,500\nWorld\n"))
            fail_setup(QStringLiteral("cannot write the subtitles"));
        args += {"-i", cues};
        maps += {"-map", "3:s", "-c:s", matroska ? "srt" : "mov_text"};
    }
    return make(path_in(dir, name),
                args + maps +
                    QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a:0", "aac",
                                "-c:a:1", matroska ? "libmp3lame" : "aac", "-f", matroska ? "matroska" : "mp4"});
}

// A 1000 Hz beep fills the first 0.05 seconds of every second: at 1.03 the remainder is 0.03 and
// it sounds, at 1.05 it is silent. The cosine begins at its peak, so a beep starts abruptly on the
// whole second. No format is given, so the extension of the name chooses it.
QString make_sound(const QString& dir, const QString& name, double seconds) {
    return make(path_in(dir, name),
                {"-f", "lavfi", "-i",
                 QStringLiteral("aevalsrc='if(lt(mod(t,1),0.05),0.5*cos(2*PI*1000*t),0)':s=48000:d=%1").arg(seconds)});
}

// The extension of the name chooses both the container and the codecs here, as the arguments set
// neither.
QString make_small_clip(const QString& dir, const QString& name, double seconds) {
    const QString length = QString::number(seconds);
    return make(path_in(dir, name), {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=" + length, "-f",
                                     "lavfi", "-i", "sine=sample_rate=22050:duration=" + length});
}

// The cues must be SRT text, since they are handed to ffmpeg as an .srt input. There is no sound,
// and a keyframe comes at least every 25 frames, or once a second.
QString make_subtitled(const QString& dir, const QString& name, double seconds, const QString& cues) {
    const bool matroska = name.endsWith(QStringLiteral(".mkv"));
    // Named after the cues, which tells files made from other cues apart in what was made before.
    const QString cue_file = path_in(dir, QStringLiteral("%1-%2.srt").arg(name).arg(qHash(cues)));
    if (!write_file(cue_file, cues.toUtf8()))
        fail_setup(QStringLiteral("cannot write the subtitles"));
    return make(path_in(dir, name),
                {"-f",       "lavfi",
                 "-i",       QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(seconds),
                 "-i",       cue_file,
                 "-map",     "0:v",
                 "-map",     "1:s",
                 "-c:v",     "libx264",
                 "-preset",  "ultrafast",
                 "-g",       "25",
                 "-pix_fmt", "yuv420p",
                 "-c:s",     matroska ? "srt" : "mov_text",
                 "-f",       matroska ? "matroska" : "mp4"});
}

namespace {

// Reads four bytes with the highest first, so 00 00 03 E8 is 1000. The cast matters where char is
// signed: E8 would otherwise widen to FFFFFFE8 and overwrite the higher bytes. The caller has to
// make sure that four bytes are there.
quint32 read_be32(const QByteArray& bytes, qsizetype at) {
    quint32 value = 0;
    for (qsizetype i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Goes from the last byte to the first, since the lowest eight bits of value belong at the end.
// The size of the array stays as it is, so the four bytes must exist already.
void write_be32(QByteArray& bytes, qsizetype at, quint32 value) {
    for (qsizetype i = 3; i >= 0; --i, value >>= 8)
        bytes[at + i] = char(value & 0xff);
}

} // namespace

// Makes the movie header claim another length while the streams keep their real one. Only the
// duration in mvhd is changed; the tracks' own headers still tell the truth.
QString make_overstated_mp4(const QString& dir, const QString& name, double seconds, double claimed_seconds) {
    const QString output = make_mp4(dir, name, seconds);
    QFile file(output);
    if (!file.open(QIODevice::ReadWrite))
        fail_setup("cannot open " + output);
    QByteArray bytes = file.readAll();
    // A version 0 movie header: four bytes each of flags, creation and change times, the time
    // scale, then the duration in its units.
    const qsizetype header = bytes.indexOf("mvhd");
    // Version 1 headers have wider times, which would move the offsets used below, so they are
    // refused. The 24 bytes reach from the tag to the end of the duration.
    if (header < 0 || bytes.size() < header + 24 || bytes[header + 4] != 0)
        fail_setup("no movie header of version 0 in " + output);
    // The duration counts in units of the time scale: at a scale of 1000, a claim of 60 seconds is
    // stored as 60000. The product has to fit in 32 bits.
    write_be32(bytes, header + 20, quint32(read_be32(bytes, header + 16) * claimed_seconds));
    // Reading left the position at the end, so it goes back to the start. The bytes have kept
    // their number, so writing them covers the old file exactly.
    if (!file.seek(0) || file.write(bytes) != bytes.size())
        fail_setup("cannot rewrite " + output);
    return output;
}

// Overwrites 16 bytes at three tenths of the file, for example from byte 3000 of 10000, and leaves
// its size alone. The length of the two-byte pattern is given explicitly because its leading zero
// would otherwise end it at once.
QString make_scratched(const QString& dir, const QString& name, double seconds) {
    const QString output = make_matroska(dir, name, seconds);
    QFile file(output);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(file.size() * 3 / 10) ||
        file.write(QByteArray("\x00\x17", 2).repeated(8)) != 16)
        fail_setup(QStringLiteral("cannot scratch the fixture"));
    return output;
}

// Keeps the first half of the bytes, so the headers still announce a whole file whose data stops
// midway.
QString make_cut_off(const QString& dir, const QString& name, double seconds) {
    const QString output = make_matroska(dir, name, seconds);
    if (!QFile::resize(output, QFileInfo(output).size() / 2))
        fail_setup(QStringLiteral("cannot cut the fixture short"));
    return output;
}

// The color source never ends by itself; -frames:v 1 is what stops ffmpeg. The extension of the
// name chooses the image format.
QString make_still(const QString& dir, const QString& name) {
    return make(path_in(dir, name), {"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1"});
}

// Keeps only the first 300 bytes of a working MP4. Its index is written at the end, so what
// remains begins like an MP4 but cannot be decoded. The whole file is removed so that only the
// damaged one stays in dir.
QString make_damaged(const QString& dir, const QString& name) {
    const QString whole = make_mp4(dir, "whole-" + name, 1.0);
    QFile source(whole);
    if (!source.open(QIODevice::ReadOnly))
        fail_setup(QStringLiteral("cannot read the fixture"));
    const QByteArray head = source.read(300);
    source.close();
    QFile::remove(whole);
    const QString output = path_in(dir, name);
    if (!write_file(output, head))
        fail_setup(QStringLiteral("cannot write the damaged fixture"));
    return output;
}

// A stream copy cannot begin between keyframes, so it starts at the one at or before from, and the
// MP4 muxer adds an edit list that hides the part before from. A reader that ignores the edit list
// sees those extra frames.
QString make_edit_listed(const QString& source, const QString& dir, const QString& name, double from) {
    return make(path_in(dir, name), {"-ss", QString::number(from), "-i", source, "-c", "copy", "-f", "mp4"});
}

// QFile::copy refuses to replace a file, so an old output is removed first. For that reason source
// must not be the output itself.
QString copy_as(const QString& source, const QString& dir, const QString& name) {
    const QString output = path_in(dir, name);
    QFile::remove(output);
    if (!QFile::copy(source, output))
        fail_setup("cannot copy to " + output);
    return output;
}

// The rate is text so that a fraction such as 30000/1001 reaches ffmpeg exactly.
QString make_rate_video(const QString& dir, const QString& name, const QString& rate) {
    return make(path_in(dir, name),
                {"-f", "lavfi", "-i", "testsrc=size=64x48:duration=2:rate=" + rate, "-c:v", "libx264", "-preset",
                 "superfast", "-g", "24", "-pix_fmt", "yuv420p", "-f", "mp4"});
}

// Of 100 source frames, select keeps the first 25 and then every third, 27 to 99, which makes 50.
// setpts sees them renumbered from 0: up to 24 they are 0.02 seconds apart, and from 25, at 0.5,
// they are 0.07 apart, so the last is shown at 2.18. Passing times through as vfr in a time base
// of a millisecond keeps these steps from being evened out or rounded.
QString make_variable_rate_video(const QString& dir, const QString& name) {
    return make(path_in(dir, name),
                {"-f",
                 "lavfi",
                 "-i",
                 "testsrc=size=64x48:rate=50:duration=2",
                 "-vf",
                 "select='lt(n\\,25)+not(mod(n\\,3))',setpts='if(lt(N\\,25)\\,N*0.02\\,0.5+(N-25)*0.07)/TB'",
                 "-fps_mode",
                 "vfr",
                 "-enc_time_base",
                 "1/1000",
                 "-c:v",
                 "libx264",
                 "-preset",
                 "superfast",
                 "-g",
                 "20",
                 "-pix_fmt",
                 "yuv420p",
                 "-f",
                 "mp4"});
}

// Takes the times from the packets, so nothing is decoded. Packets come in decoding order, which
// B-frames make differ from the order of showing, hence the sort. Times are counted from the start
// of the whole file, so the first is above 0 where the sound starts before the picture.
QList<double> probed_frame_times(const QString& path) {
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path});
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        fail_setup("ffprobe could not list the frames of " + path);
    const double start = probe_report(path).value("format").toObject().value("start_time").toString().toDouble();
    QList<double> times;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            times << line.trimmed().toDouble() - start;
    std::sort(times.begin(), times.end());
    return times;
}

// ffprobe writes the duration as text in its JSON, so it is read as a string first. A file without
// one gives 0.
double probed_duration(const QString& path) {
    return probe_report(path).value("format").toObject().value("duration").toString().toDouble();
}

// The types come in stream order. Cover art counts as "video", since ffprobe reports it as a video
// stream.
QStringList probed_codec_types(const QString& path) {
    QStringList types;
    for (const QJsonValue& stream : probe_report(path).value("streams").toArray())
        types << stream.toObject().value("codec_type").toString();
    return types;
}

// A version that cannot be read counts as a no, so a caller cannot tell that case from an ffmpeg
// that lacks the ability.
bool ffmpeg_makes_frame_accurate_cuts() {
    const Result<FfmpegVersion> version = read_ffmpeg_version(find_tools());
    return version && version->makes_frame_accurate_cuts();
}

} // namespace velmora::testing
