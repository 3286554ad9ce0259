/*
 * Makes test media with ffmpeg whose pictures carry their own frame number and whose sound beeps
 * once a second, and reads both back from any file cut or copied from it. The number is drawn as
 * black and white blocks by picture_source(); decode_frames() shrinks each block to one pixel and
 * pairs the number with the time the frame is shown at. Drawing and reading share the same
 * constants, so the layout has to change on both sides together. All ffmpeg runs go through run(),
 * which waits for the end and calls fail_setup() when one fails.
 */
#include "indexed_media.h"
#include "patience.h"

#include "setup_failure.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>
#include <cstring>

namespace velmora::testing {

namespace {

constexpr int FRAME_RATE = 25;
// A rate that Opus accepts as well as AAC. The reading side resamples to it too, so sample counts
// turn into seconds with this one number.
constexpr int SAMPLE_RATE = 48000;
// The frame index is drawn as BITS blocks of BIT_WIDTH × CODE_HEIGHT pixels along the top, white
// for a one and black for a zero: large and flat enough to survive any of the encoders at 320×240.
constexpr int BITS = 16;
// 16 blocks of 20 pixels fill the 320 pixel width exactly, so more bits or wider blocks need a
// wider picture. 16 bits count up to 65535, about 43 minutes at 25 frames a second.
constexpr int BIT_WIDTH = 20;
constexpr int CODE_HEIGHT = 24;

struct ProgramOutput {
    QByteArray out;
    QString errors;
};

ProgramOutput run(const QString& program, const QStringList& args) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, args);
    // waitForFinished gathers both output streams while it waits, so a program that writes a lot
    // does not stall on a full pipe. It also returns false when the program could not be started.
    if (!process.waitForFinished(PATIENCE_MS) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        fail_setup(QStringLiteral("%1 %2 failed: %3")
                       .arg(program, args.join(u' '), QString::fromUtf8(process.readAllStandardError())));
    return {process.readAllStandardOutput(), QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

ProgramOutput ffmpeg(const QStringList& args) {
    // With standard input off, ffmpeg cannot ask whether to replace an existing file, so -y
    // answers in advance. The banner is hidden because the error text is handed back to callers.
    return run(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-nostdin", "-y"} + args);
}

// testsrc2 moves everywhere, so the encoders have real work; the code covers the top rows with
// flat black and white blocks, bit b shown on frames whose number has it set.
// The frames that the kind shows in its first seconds.
int frame_count(IndexedKind kind, double seconds) {
    // At a constant rate 3 s are 75 frames. At the variable rate the first 2 s hold 50 and the
    // next 2 s 100, so 3 s give 100 frames and 5 s give 150 + 20 = 170. The borders must match the
    // setpts expression in picture_source().
    if (kind != IndexedKind::VariableRate || seconds <= 2.0)
        return int(std::lround(seconds * FRAME_RATE));
    return seconds <= 4.0 ? int(std::lround(50 + (seconds - 2.0) * 50)) : int(std::lround(150 + (seconds - 4.0) * 20));
}

// The frame counted as 0 is the one shown at skipped seconds, for a file copied from there on.
QString picture_source(IndexedKind kind, double seconds, double skipped = 0.0) {
    // Made as long as wanted by frame count: ffmpeg's -t ends variable-rate files' audio early.
    QString source = QStringLiteral("testsrc2=size=320x240:rate=%1:duration=%2,format=yuv420p,"
                                    "drawbox=x=0:y=0:w=%3:h=%4:color=black:t=fill")
                         .arg(FRAME_RATE)
                         .arg(double(frame_count(kind, seconds)) / FRAME_RATE)
                         .arg(BITS * BIT_WIDTH)
                         .arg(CODE_HEIGHT);
    // Bit 0 is the leftmost block. Frame 5 turns blocks 0 and 2 white: 5/1 is odd, 5/2 rounded
    // down is 2 and even, 5/4 rounded down is 1 and odd. With 2 s skipped, 50 is taken off first,
    // so frame 50 is drawn as 0. The single quotes keep the commas of the expression from ending
    // the filter.
    for (int bit = 0; bit < BITS; ++bit)
        source += QStringLiteral(",drawbox=x=%1:y=0:w=%2:h=%3:color=white:t=fill:enable='mod(floor((n-%4)/%5),2)'")
                      .arg(bit * BIT_WIDTH)
                      .arg(BIT_WIDTH)
                      .arg(CODE_HEIGHT)
                      .arg(std::lround(skipped * FRAME_RATE))
                      .arg(1 << bit);
    // 2 s at 25 frames a second, 2 s at 50, then 20: frames N and the time each is shown at.
    if (kind == IndexedKind::VariableRate)
        source += QStringLiteral(",settb=1/1000,setpts='if(lt(N,50),N/25,if(lt(N,150),2+(N-50)/50,4+(N-150)/20))/TB'");
    return source;
}

QString beep_source(double seconds) {
    // The tone lasts the first 0.05 s of each second. A cosine starts at its peak of 0.5, so the
    // very first sample is already above the 0.25 that beep_times() listens for.
    return QStringLiteral("aevalsrc='if(lt(mod(t,1),0.05),0.5*cos(2*PI*1000*t),0)':s=%1:d=%2")
        .arg(SAMPLE_RATE)
        .arg(seconds);
}

QStringList encoder_args(IndexedKind kind, double gop_seconds) {
    // Group length in frames, counted at the constant rate: 2 s are 50.
    const QString gop = QString::number(std::lround(gop_seconds * FRAME_RATE));
    const QStringList aac{"-c:a", "aac", "-b:a", "128k"};
    switch (kind) {
    case IndexedKind::H264Closed:
        return QStringList{"-c:v", "libx264", "-g", gop, "-pix_fmt", "yuv420p"} + aac + QStringList{"-f", "mp4"};
    case IndexedKind::H264Mkv:
        return QStringList{"-c:v", "libx264", "-g", gop, "-pix_fmt", "yuv420p"} + aac + QStringList{"-f", "matroska"};
    case IndexedKind::H264Open:
        // In an open group, frames shown before a keyframe may refer back to the group before it,
        // so they cannot be decoded from that keyframe alone.
        return QStringList{"-c:v", "libx264", "-g", gop, "-x264-params", "open-gop=1", "-pix_fmt", "yuv420p"} + aac +
               QStringList{"-f", "mp4"};
    case IndexedKind::H264NoText:
        // Type 6 is the SEI unit of H.264, in which libx264 writes its version and options as
        // text.
        return QStringList{"-c:v",     "libx264", "-g",     gop,
                           "-pix_fmt", "yuv420p", "-bsf:v", "filter_units=remove_types=6"} +
               aac + QStringList{"-f", "mp4"};
    case IndexedKind::H264Foreign:
        // Gives the parameter set a number other than libx264's usual 0 and adds HRD data, which
        // needs the two vbv limits to be set.
        return QStringList{"-c:v",         "libx264",
                           "-g",           gop,
                           "-x264-params", "sps-id=3:nal-hrd=vbr:vbv-maxrate=2000:vbv-bufsize=2000",
                           "-pix_fmt",     "yuv420p",
                           "-bsf:v",       "filter_units=remove_types=6"} +
               aac + QStringList{"-f", "mp4"};
    case IndexedKind::H264Copied:
        // Made in MP4 and copied into Matroska: its own seeking starts a keyframe early.
        return QStringList{"-c:v", "libx264", "-g", gop, "-pix_fmt", "yuv420p"} + aac + QStringList{"-f", "mp4"};
    case IndexedKind::HevcMkv:
        // A smallest group as long as the largest keeps a scene cut from starting a new group
        // early.
        return QStringList{"-c:v",         "libx265",
                           "-preset",      "fast",
                           "-x265-params", QStringLiteral("keyint=%1:min-keyint=%1:log-level=error").arg(gop),
                           "-pix_fmt",     "yuv420p"} +
               aac + QStringList{"-f", "matroska"};
    case IndexedKind::HevcMp4:
        // The first 8 entries are the video options of HevcMkv; an option added or removed there
        // changes this number too.
        return encoder_args(IndexedKind::HevcMkv, gop_seconds).mid(0, 8) + aac + QStringList{"-f", "mp4"};
    case IndexedKind::HevcNoText:
        // With info=0 libx265 leaves out the unit that names its version and options.
        return QStringList{"-c:v",         "libx265",
                           "-preset",      "fast",
                           "-x265-params", QStringLiteral("keyint=%1:min-keyint=%1:info=0:log-level=error").arg(gop),
                           "-pix_fmt",     "yuv420p"} +
               aac + QStringList{"-f", "matroska"};
    case IndexedKind::Vp9Webm:
        // A bitrate of 0 lets -crf alone set the quality.
        return {"-c:v",     "libvpx-vp9", "-g",        gop,        "-keyint_min", gop,   "-crf",    "32",
                "-b:v",     "0",          "-deadline", "realtime", "-cpu-used",   "8",   "-row-mt", "1",
                "-pix_fmt", "yuv420p",    "-c:a",      "libopus",  "-b:a",        "96k", "-f",      "webm"};
    case IndexedKind::VariableRate:
        // Passthrough and a time base of 1/1000 s keep the uneven frame times that
        // picture_source() set. Keyframes are forced by time because a group has no fixed number
        // of frames here: with 1 s groups they fall on the first frame at or after 0, 1, 2 s and
        // so on.
        return QStringList{"-c:v",
                           "libx264",
                           "-fps_mode",
                           "passthrough",
                           "-enc_time_base",
                           "1:1000",
                           "-force_key_frames",
                           QStringLiteral("expr:gte(t,n_forced*%1)").arg(gop_seconds),
                           "-pix_fmt",
                           "yuv420p"} +
               aac + QStringList{"-f", "mp4"};
    }
    return {};
}

// A block reads as a one or a zero only well clear of the grey in between.
int read_index(const char* blocks) {
    int index = 0;
    for (int bit = 0; bit < BITS; ++bit) {
        // Plain char may be signed, which would turn white (255) into -1.
        const auto level = static_cast<unsigned char>(blocks[bit]);
        // Up to 64 is a zero and from 192 on a one. A single block in between makes the whole
        // frame unreadable, since one wrong bit would give a believable but false number.
        if (level > 64 && level < 192)
            return -1;
        if (level >= 192)
            index |= 1 << bit;
    }
    return index;
}

// The times showinfo logs for the frames it passes ("... n:   3 pts:   1536 pts_time:0.12 ..."),
// on the file's own timeline since the decode keeps its timestamps.
std::vector<double> shown_frame_times(const QString& log) {
    std::vector<double> times;
    static const QRegularExpression shown(QStringLiteral(R"(\bn: *\d+ .*\bpts_time:(-?[0-9.e+-]+))"));
    for (const QString& line : log.split(u'\n')) {
        // Other log lines do not match and are passed over. A frame logged without a numeric time
        // is passed over too, which decode_frames() then notices by its count.
        const QRegularExpressionMatch match = shown.match(line);
        if (match.hasMatch())
            times.push_back(match.captured(1).toDouble());
    }
    return times;
}

} // namespace

QString indexed_name(IndexedKind kind) {
    switch (kind) {
    case IndexedKind::H264Closed: return QStringLiteral("h264-closed.mp4");
    case IndexedKind::H264Open: return QStringLiteral("h264-open.mp4");
    case IndexedKind::HevcMkv: return QStringLiteral("hevc.mkv");
    case IndexedKind::Vp9Webm: return QStringLiteral("vp9.webm");
    case IndexedKind::VariableRate: return QStringLiteral("variable-rate.mp4");
    case IndexedKind::H264Mkv: return QStringLiteral("h264.mkv");
    case IndexedKind::H264NoText: return QStringLiteral("h264-no-text.mp4");
    case IndexedKind::H264Copied: return QStringLiteral("h264-copied.mkv");
    case IndexedKind::H264Foreign: return QStringLiteral("h264-foreign.mp4");
    case IndexedKind::HevcNoText: return QStringLiteral("hevc-no-text.mkv");
    case IndexedKind::HevcMp4: return QStringLiteral("hevc.mp4");
    }
    return {};
}

const std::vector<IndexedKind>& all_indexed_kinds() {
    // HevcMp4 is not in this list, so a test that wants it has to ask for it by name.
    static const std::vector<IndexedKind> kinds{
        IndexedKind::H264Closed,   IndexedKind::H264Open,  IndexedKind::HevcMkv,    IndexedKind::Vp9Webm,
        IndexedKind::VariableRate, IndexedKind::H264Mkv,   IndexedKind::H264NoText, IndexedKind::H264Copied,
        IndexedKind::H264Foreign,  IndexedKind::HevcNoText};
    return kinds;
}

IndexedMedia make_indexed_media(const QString& dir, IndexedKind kind, double seconds, double gop_seconds) {
    const QString path = QDir(dir).filePath(indexed_name(kind));
    // A copy keeps its source's frame numbers, so it is made from a source a keyframe longer.
    const bool copied = kind == IndexedKind::H264Copied;
    // For 6 s with 2 s groups the source is 8 s long and its frame 50, at 2 s, carries number 0.
    const double made_seconds = copied ? seconds + gop_seconds : seconds;
    const QString made = copied ? path + QStringLiteral(".whole.mp4") : path;
    ffmpeg(QStringList{"-loglevel", "error", "-f", "lavfi", "-i",
                       picture_source(kind, made_seconds, made_seconds - seconds), "-f", "lavfi", "-i",
                       beep_source(made_seconds)} +
           encoder_args(kind, gop_seconds) + QStringList{made});
    if (copied) {
        // Streams that are copied can start only at a keyframe, so the cut falls exactly one group
        // in, where the numbering begins. The timestamps are then moved to start at zero. Beeps
        // stay on full seconds only when the group length is a whole number of seconds.
        ffmpeg({"-loglevel", "error", "-ss", QString::number(gop_seconds), "-i", made, "-map", "0", "-c", "copy",
                "-avoid_negative_ts", "make_zero", path});
        QFile::remove(made);
    }
    return {path, kind, seconds};
}

std::vector<DecodedFrame> decode_frames(const QString& path, const QStringList& input_options) {
    // One decode gives both the pictures and their times, whatever ffprobe would make of the file.
    const ProgramOutput decoded =
        ffmpeg(QStringList{"-v", "info", "-nostats", "-copyts"} + input_options +
               QStringList{"-i", path, "-map", "0:v:0", "-vf",
                           QStringLiteral("crop=%1:%2:0:0,scale=%3:1:flags=area,format=gray,showinfo")
                               .arg(BITS * BIT_WIDTH)
                               .arg(CODE_HEIGHT)
                               .arg(BITS),
                           "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
    const QByteArray& blocks = decoded.out;
    const std::vector<double> times = shown_frame_times(decoded.errors);
    // Each frame gives 16 bytes, so 75 logged times need 1200. Any other size means that pictures
    // and times cannot be paired by position.
    if (blocks.size() != qsizetype(times.size()) * BITS)
        fail_setup(QStringLiteral("%1 frames decoded from %2, %3 of them shown")
                       .arg(blocks.size() / BITS)
                       .arg(path)
                       .arg(times.size()));
    std::vector<DecodedFrame> frames;
    for (std::size_t i = 0; i < times.size(); ++i)
        frames.push_back({times[i], read_index(blocks.constData() + i * BITS)});
    return frames;
}

QStringList frame_md5s(const QString& path, const QStringList& input_options) {
    const QByteArray listing =
        ffmpeg(QStringList{"-v", "error"} + input_options +
               QStringList{"-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f", "framemd5", "-"})
            .out;
    QStringList md5s;
    for (const QByteArray& line : listing.split('\n')) {
        // Lines with a # are the listing's header, and the hash is the last column. The time
        // columns are dropped, so equal pictures shown at different times compare equal.
        if (!line.isEmpty() && !line.startsWith('#'))
            md5s << QString::fromLatin1(line.split(',').last().trimmed());
    }
    return md5s;
}

std::vector<double> beep_times(const QString& path, const QStringList& input_options) {
    // On the file's own timeline: timestamps kept, silence put in front of a late first sample.
    const QByteArray samples =
        ffmpeg(QStringList{"-v", "error"} + input_options +
               QStringList{"-copyts", "-i", path, "-map", "0:a:0", "-af", "aresample=async=1:first_pts=0", "-ac", "1",
                           "-ar", QString::number(SAMPLE_RATE), "-f", "f32le", "-"})
            .out;
    std::vector<double> beeps;
    const qsizetype count = samples.size() / qsizetype(sizeof(float));
    qsizetype quiet = SAMPLE_RATE; // the start counts as after a silence
    for (qsizetype i = 0; i < count; ++i) {
        float sample = 0.0f;
        // Copied out because the byte buffer is not promised to be aligned for a float.
        std::memcpy(&sample, samples.constData() + i * qsizetype(sizeof(float)), sizeof sample);
        // The tone swings through zero too, so quiet samples also occur within a beep, but only a
        // few in a row.
        if (std::abs(sample) <= 0.25f) {
            ++quiet;
            continue;
        }
        // A beep counts as new after more than half a second of quiet, 24000 samples. The pause
        // between two beeps is about 0.95 s, or 45600 samples. A beep that starts at sample 96000
        // is reported as 2.0.
        if (quiet > SAMPLE_RATE / 2)
            beeps.push_back(double(i) / SAMPLE_RATE);
        quiet = 0;
    }
    return beeps;
}

double audio_seconds(const QString& path, const QStringList& input_options, int track) {
    const QByteArray samples = ffmpeg(QStringList{"-v", "error"} + input_options +
                                      QStringList{"-i", path, "-map", QStringLiteral("0:a:%1").arg(track), "-ac", "1",
                                                  "-ar", QString::number(SAMPLE_RATE), "-f", "s16le", "-"})
                                   .out;
    // Mixed down to one channel of 2 bytes a sample, so 192000 bytes are 2 s whatever the channel
    // layout of the track.
    return double(samples.size()) / 2 / SAMPLE_RATE;
}

QString decode_warnings(const QString& path, const QStringList& input_options) {
    // Decodes and throws the result away, so what remains is the log: empty when ffmpeg had
    // nothing to warn about. A run that fails outright ends in fail_setup() instead.
    return ffmpeg(QStringList{"-v", "warning"} + input_options + QStringList{"-i", path, "-f", "null", "-"}).errors;
}

} // namespace velmora::testing
