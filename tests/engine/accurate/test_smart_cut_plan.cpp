// The readers of the facts a frame-accurate cut plans from, the encoder settings given back, and
// the plans themselves, on streams described here packet by packet.

#include "encoder_settings.h"
#include "header_trace.h"
#include "packet_list.h"
#include "qtest_main.h"
#include "smart_cut.h"
#include "source_facts.h"

#include <QtTest>

#include <cmath>

using namespace velmora;

// Feeds hand-written ffprobe and ffmpeg output to the parsers and synthetic packet streams to the
// planner, then compares the facts, command lines and part lists that come back. A Stream builds
// packets and keyframes, cut_source wraps them with file facts and headers, and listed_range asks
// smart_cut_read_intervals what to read and answers with the packets found there. The planner gets
// all three together with Start and End. Table tests take their rows from the slot of the same
// name ending in _data, and the metatype declarations let those tables carry the project's types.
Q_DECLARE_METATYPE(std::vector<Packet>)
Q_DECLARE_METATYPE(velmora::FfmpegVersion)

namespace {

// Plain program names rather than paths: they become the first word of the planned commands, so
// copies_by_timestamp expects its command to begin with "ffmpeg".
const Tools TOOLS{QStringLiteral("ffmpeg"), QStringLiteral("ffprobe")};

// libavutil's versions in FFmpeg's releases, as `ffmpeg -version` prints them.
const FfmpegVersion FFMPEG_4_1{56, 22, QStringLiteral("4.1")};
// The first two numbers are libavutil's major and minor version, and the text is the release name
// that messages quote. This is the version cut_source assumes unless a test sets another.
const FfmpegVersion FFMPEG_5_1{57, 28, QStringLiteral("5.1.9-0+deb12u1")};
// libavutil 59 came with FFmpeg 7, and this is the major version at which the expected arguments
// change from "-1" to "demux".
const FfmpegVersion FFMPEG_7_1{59, 39, QStringLiteral("7.1.1")};
// A major version above 59, so that a check written as equal to FFmpeg 7 instead of 7 or later
// would show up.
const FfmpegVersion FFMPEG_8_0{60, 8, QStringLiteral("8.0")};

// Settings texts as x264 and x265 left them in the test fixtures.
const QByteArray X264_INFO =
    "x264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec - Copyleft 2003-2022 - http://www.videolan.org/x264.html - "
    "options: cabac=1 ref=3 deblock=1:0:0 analyse=0x3:0x113 me=hex subme=7 psy=1 psy_rd=1.00:0.00 mixed_ref=1 "
    "me_range=16 chroma_me=1 trellis=1 8x8dct=1 cqm=0 deadzone=21,11 fast_pskip=1 chroma_qp_offset=-2 threads=7 "
    "lookahead_threads=1 sliced_threads=0 nr=0 decimate=1 interlaced=0 bluray_compat=0 constrained_intra=0 bframes=3 "
    "b_pyramid=2 b_adapt=1 b_bias=0 direct=1 weightb=1 open_gop=0 weightp=2 keyint=25 keyint_min=2 scenecut=40 "
    "intra_refresh=0 rc_lookahead=25 rc=crf mbtree=1 crf=23.0 qcomp=0.60 qpmin=0 qpmax=69 qpstep=4 ip_ratio=1.40 "
    "aq=1:1.00";
// Unlike x264's text this one holds bare switches such as "wpp" and "open-gop", negated ones such
// as "no-pmode", and two options run together without a space
// ("scenecut-aware-qp=0conformance-window-offsets"). A reader of it has to cope with all three
// forms.
const QByteArray X265_INFO =
    "x265 (build 199) - 3.5+1-f0c1022b6:[Linux][GCC 12.2.0][64 bit] 8bit+10bit+12bit - H.265/HEVC codec - Copyright "
    "2013-2018 (c) Multicoreware, Inc - http://x265.org - options: cpuid=1111039 frame-threads=3 wpp no-pmode "
    "log-level=0 bitdepth=8 input-csp=1 fps=25/1 input-res=320x240 interlace=0 total-frames=0 level-idc=0 "
    "open-gop keyint=25 bframes=4 b-pyramid deblock=0:0 rc=crf crf=28.0 overscan=0 cll=0,0 "
    "scenecut-aware-qp=0conformance-window-offsets right=0 bottom=0 analysis-reuse-level=0";

// 12800 / 25 = 512, so frame n is shown at n * 512 ticks and the keyframe at 2 s has the timestamp
// 25600.
constexpr qint64 FRAME = 512;    // ticks of a 25 fps frame in a 1/12800 time base
// One packet lasts 1024 / 48000 = 0.021333 s, which does not divide a video frame's 0.04 s. Audio
// packets therefore rarely start where a frame does, and a cut has to choose which ones to keep.
constexpr qint64 SAMPLES = 1024; // an AAC packet at 48 kHz

// A 25 fps video stream with a keyframe every second, stored as x264 stores B-frames: each group
// of four is a P-frame followed by the three B-frames shown before it, decoding two frames ahead.
// With open GOPs each keyframe after the first comes with the last two frames of the second
// before it as leading frames.
struct Stream {
    // Kept in step with the packets by the constructor; changing it afterwards does not rebuild
    // them.
    int seconds = 6;
    // Read by the constructor alone while it orders the frames, so it has to be passed in rather
    // than set later.
    bool open_gop = false;
    // Does not affect the packets, which hold audio either way. cut_source reads it and leaves the
    // audio facts out when it is false, so it may be changed after construction.
    bool with_audio = true;
    // Video is stream 0 and audio stream 1, matching the indexes that facts() gives; listed()
    // relies on these numbers to pick the time base.
    std::vector<Packet> packets; // decoding order, audio interleaved after each video packet
    // Each entry pairs the keyframe's time in seconds with its position among the video packets in
    // decoding order, not its frame number. With open GOPs the two differ: frame 25 is at position
    // 23, because frames 23 and 24 are stored after it.
    std::vector<Keyframe> keyframes;
    // Counts video packets alone, so it is smaller than packets.size(); KeyframeIndex receives it
    // as the length of the stream.
    qint64 video_packets = 0;

    // Works in two passes: first the frame numbers are put into decoding order, then each becomes
    // a packet whose decoding time follows from its position. For a closed GOP the order starts 0,
    // 4, 1, 2, 3, 8, 5, 6, 7, and the 25 frames come out as the keyframe plus six groups of four.
    Stream(int length, bool open) : seconds(length), open_gop(open) {
        std::vector<qint64> order; // frame numbers in decoding order
        const int frames = seconds * 25;
        for (int gop = 0; gop < frames; gop += 25) {
            // Cuts the final GOP short should the frame count not be a multiple of 25. With whole
            // seconds it never does, but the groups below stay inside the stream either way.
            const int end = std::min(frames, gop + 25);
            // The first keyframe has no GOP before it to take leading frames from, so it never
            // gets any.
            const bool leading = open_gop && gop > 0;
            order.push_back(gop);
            // Leading frames are stored after the keyframe and shown before it. For the keyframe
            // at frame 100 these are 98 and 99, decoded third from last place to 100 but displayed
            // ahead of it, so a copy that ends at 100 cannot contain them.
            if (leading) {
                order.push_back(gop - 2);
                order.push_back(gop - 1);
            }
            // The frames the next keyframe leads with are left to it.
            const int last = open_gop && end < frames ? end - 2 : end;
            // Steps by a whole group of three B-frames and their P-frame. In a closed GOP the last
            // group starts at 21 and ends with 24; in an open one last is 23, so that group
            // shrinks to the P-frame 22 and the single B-frame 21.
            for (int at = gop + 1; at < last; at += 4) {
                // The clamp keeps a short last group within the GOP. Without it the P-frame would
                // take a number belonging to the next keyframe or its leading frames, and that
                // frame would be listed twice.
                const int anchor = std::min(at + 3, last - 1);
                // The P-frame goes in before the frames shown ahead of it, since they refer to it
                // and cannot be decoded first.
                order.push_back(anchor);
                // Stops before the anchor, which is already stored. When the group is a single
                // frame, at equals anchor and nothing is added.
                for (int b = at; b < anchor; ++b)
                    order.push_back(b);
            }
        }
        // Starts one packet before zero, as AAC encoders do with their priming samples, so the
        // audio has a negative first timestamp that the readers and the plan must accept.
        qint64 audio_pts = -SAMPLES;
        // Here i is the position in decoding order and order[i] the position on screen; the
        // timestamps below come from the one or the other, and mixing them up would break every
        // expected value.
        for (std::size_t i = 0; i < order.size(); ++i) {
            const qint64 frame = order[i];
            // Keyframes sit on whole seconds because the GOP length equals the frame rate.
            // Changing either number means changing the constructor's steps of 25 as well.
            const bool key = frame % 25 == 0;
            if (key)
                keyframes.push_back({double(frame) / 25.0, qint64(i)});
            // Presentation time comes from the frame number and decoding time from the position
            // less two. The two frames of delay keep decoding at or before display for each frame:
            // frame 1 is stored third, so it decodes at 0 and is shown at 512.
            packets.push_back({0, frame * FRAME, (qint64(i) - 2) * FRAME, FRAME, key});
            // Audio up to this frame's decoding time.
            while (audio_pts * 12800 < (qint64(i) - 2) * FRAME * 48000 + 48000 * FRAME) {
                // An audio packet's decoding and presentation times are equal and it always counts
                // as a keyframe. The loop condition multiplies both times by the other stream's
                // time base, comparing in whole numbers where a division would round.
                packets.push_back({1, audio_pts, audio_pts, SAMPLES, true});
                audio_pts += SAMPLES;
            }
        }
        // Taken from the order list because packets also holds the interleaved audio by now.
        video_packets = qint64(order.size());
    }

    // The packets ffprobe lists for an interval: from the keyframe at or before its start until a
    // packet shown at or after its end.
    std::vector<Packet> listed(const ReadInterval& interval) const {
        // Turns a timestamp into seconds with the time base of the packet's own stream, hiding the
        // member of the same name. It dereferences pts unchecked, which holds because the
        // constructor gives every packet one.
        const auto seconds = [](const Packet& p) { return double(*p.pts) / (p.stream == 0 ? 12800.0 : 48000.0); };
        // Stays 0 when no keyframe lies at or before the interval's start, so the listing then
        // begins with the first packet of the stream.
        std::size_t from = 0;
        // Goes through all packets so that the last matching keyframe wins. The 1e-9 lets a start
        // computed as exactly a keyframe's time still match it after rounding.
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (packets[i].stream == 0 && packets[i].key && seconds(packets[i]) <= interval.start + 1e-9)
                from = i;
        }
        // Rows of both streams are kept in stored order. The loop ends at the first packet of
        // either stream that reaches the interval's end, even though packets after it may be shown
        // earlier, which is how B-frames near the end drop out.
        std::vector<Packet> rows;
        for (std::size_t i = from; i < packets.size() && seconds(packets[i]) < interval.start + interval.length; ++i)
            rows.push_back(packets[i]);
        // For an interval of 1e9 seconds the end is never reached, so the rows run through to the
        // last packet.
        return rows;
    }
};

// Describes a 320x240, 25 fps file with one video and one AAC stream, and derives the container
// from the path alone: the file need not exist. Tests that need another kind of file change single
// members of the result.
SourceFacts facts(const QString& path, const QString& codec) {
    SourceFacts facts;
    facts.path = path;
    // Lower-cased so that "a.MOV" counts as mov, which one row of the support table depends on.
    facts.container = QFileInfo(path).suffix().toLower();
    // Follows the suffix by default but is stored separately from it, so a test can describe a
    // file whose name and content disagree.
    facts.demuxer_names = facts.container == QStringLiteral("mkv") || facts.container == QStringLiteral("webm")
                              ? QStringList{"matroska", "webm"}
                              : QStringList{"mov", "mp4", "m4a", "3gp", "3g2", "mj2"};
    VideoFacts video;
    video.index = 0;
    video.codec = codec;
    // VP9 also receives "Main" here; the profile matters to the H.264 tests, which expect it as
    // "-profile:v high" or quote it in a refusal.
    video.profile = codec == QStringLiteral("h264") ? QStringLiteral("High") : QStringLiteral("Main");
    // The level as ffprobe reports it for H.264, ten times its usual name: 13 has to come back as
    // "-level:v 1.3".
    video.level = 13;
    video.pixel_format = QStringLiteral("yuv420p");
    video.width = 320;
    video.height = 240;
    // Must agree with FRAME, and the rate below with the 25 in Stream, or the described file and
    // its packets would run at different speeds.
    video.time_base = {1, 12800};
    video.frame_rate = {25, 1};
    facts.video = video;
    // The time base matches SAMPLES at 48 kHz, and the last value is the codec delay in seconds,
    // zero for AAC here and set to 0.0065 by the Opus test.
    facts.audio = AudioFacts{1, QStringLiteral("aac"), {1, 48000}, 0.0};
    // The first track is the same one that audio names. The two have to be changed together, as
    // cut_source and the Opus test do.
    facts.audio_tracks = {*facts.audio};
    return facts;
}

// In H.264 a frame lasts two ticks, so one unit at a time scale of 50 gives 50 / 2 = 25 frames per
// second, the same rate as facts(). The last field is 23 - 26 = -3.
HeaderTrace x264_headers() {
    HeaderTrace headers;
    headers.fields = {
        {"timing_info_present_flag", 1}, {"num_units_in_tick", 1}, {"time_scale", 50}, {"pic_init_qp_minus26", -3}};
    headers.encoder_info = X264_INFO;
    return headers;
}

// The field says the order number's low part has 4 + 4 = 8 bits, so it counts 0 to 255 and wraps.
// The HEVC rows of reencodes_the_whole_range_data depend on that range.
HeaderTrace x265_headers() {
    HeaderTrace headers;
    headers.fields = {{"log2_max_pic_order_cnt_lsb_minus4", 4}};
    headers.encoder_info = X265_INFO;
    return headers;
}

// Builds the source for a file that FFmpeg 5.1 can cut, so the planning tests start from a working
// case. A stream without audio loses both the chosen track and the track list; clearing one alone
// would leave them contradicting each other.
SmartCutSource cut_source(const Stream& stream, const QString& path, const QString& codec, const HeaderTrace& headers) {
    SourceFacts described = facts(path, codec);
    if (!stream.with_audio) {
        described.audio.reset();
        described.audio_tracks.clear();
    }
    SmartCutSource source;
    source.ffmpeg_capable = true;
    source.ffmpeg_version = FFMPEG_5_1;
    source.facts = described;
    source.headers = headers;
    // Times and packet positions both come from the Stream, so the index and the packets that
    // listed() returns describe the same file. The 0.0 matches a first frame shown at time zero.
    source.index = KeyframeIndex(stream.keyframes, stream.video_packets, 0.0);
    return source;
}

// Lets the code under test decide what to read, then serves those intervals from the Stream, so a
// planner that needs packets outside its own intervals fails here. Without a keyframe_type the
// range has no keyframe headers at all, which is different from headers with empty fields.
SmartCutRange listed_range(const Stream& stream, const SmartCutSource& source, double start, double end,
                           std::optional<qint64> keyframe_type = std::nullopt, qint64 order_lsb = 0) {
    SmartCutRange range;
    for (const ReadInterval& interval : smart_cut_read_intervals(source, start, end))
        range.packets.push_back(stream.listed(interval));
    if (keyframe_type) {
        HeaderTrace keyframe;
        // This is a NAL unit type: 5 is an H.264 IDR frame and 1 an ordinary slice, while in HEVC
        // 19 is an IDR and 21 a CRA picture.
        keyframe.picture_type = keyframe_type;
        keyframe.picture_order_lsb = order_lsb;
        range.keyframe_headers = keyframe;
    }
    return range;
}

// Reduces a plan to words such as "copy encode copy", so a test can check the number, kind and
// order of its steps without repeating whole commands.
QStringList step_kinds(const SmartCutPlan& plan) {
    QStringList kinds;
    for (const SmartCutStep& step : plan.steps)
        kinds << (step.encodes ? QStringLiteral("encode") : QStringLiteral("copy"));
    return kinds;
}

// Looks at the first occurrence of the option, so for a command with several inputs "-i" gives the
// first one. An absent option and one that ends the command both give an empty string.
QString argument_after(const QStringList& command, const QString& option) {
    const qsizetype at = command.indexOf(option);
    return at < 0 ? QString() : command.value(at + 1);
}

} // namespace

// Qt Test runs the private slots one after another, calling a test once for each row of its _data
// slot. A QFETCH must use the name and type given to addColumn, and a row's values must follow the
// order of the columns. The Q_OBJECT macro in a source file is why the generated moc file is
// included after the class.
class TestSmartCutPlan : public QObject {
    Q_OBJECT

private slots:
    // The expected column holds either the summary that the test builds from the facts or the
    // error message, since a report gives one or the other. The summaries begin with "webm" in all
    // rows because the container comes from the file name, not from the report.
    void reads_source_facts_data() {
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<QString>("expected");
        // A separate piece because only the first row has a format section. The other rows show
        // that the start time is 0 without one.
        const QByteArray format = R"("format": {"format_name": "matroska,webm", "start_time": "-0.007000"})";
        // No field of this report states a codec delay, so the expected 0.0065 s, which is 312
        // samples at 48 kHz, has to be worked out from the extradata dump. The stream's own 1/1000
        // time base is too coarse to express it.
        QTest::newRow("video and opus audio")
            << R"({"streams": [{"index": 0, "codec_name": "vp9", "profile": "Profile 0", "codec_type": "video",
                   "width": 320, "height": 240, "pix_fmt": "yuv420p", "level": -99, "field_order": "progressive",
                   "avg_frame_rate": "25/1", "time_base": "1/1000", "disposition": {"attached_pic": 0}},
                  {"index": 1, "codec_name": "opus", "codec_type": "audio", "time_base": "1/1000",
                   "extradata": "\n00000000: 4f70 7573 4865 6164 0101 3801 80bb 0000  OpusHead..8.....\n00000010: 0000 00                                  ...\n"}],
                 )" +
                   format + "}"
            << "webm -0.007 | v0 vp9 yuv420p 320x240 1/1000 25/1 progressive | a1 opus 1/1000 delay 0.0065";
        // What the report leaves out takes a default: an empty pixel format (hence the two
        // spaces), a size of 0x0 and a frame rate of 0/1. A cover picture is still returned as the
        // video, but marked as a picture.
        QTest::newRow("a cover picture, a turned video, an interlaced one")
            << QByteArray(
                   R"({"streams": [{"index": 0, "codec_name": "mjpeg", "codec_type": "video", "time_base": "1/90000",
                   "disposition": {"attached_pic": 1}, "field_order": "tt",
                   "side_data_list": [{"rotation": -90}]}]})")
            << "webm 0 | v0 mjpeg  0x0 1/90000 0/1 interlaced picture turned | no audio";
        // The video's 0/0 would mean dividing by zero when timestamps become seconds. The audio
        // keeps the index 1 it has in the file, since later commands address streams by that
        // number.
        QTest::newRow("streams without a time base are passed over")
            << QByteArray(R"({"streams": [{"index": 0, "codec_name": "h264", "codec_type": "video", "time_base": "0/0"},
                  {"index": 1, "codec_name": "aac", "codec_type": "audio", "time_base": "1/48000"}]})")
            << "webm 0 | no video | a1 aac 1/48000 delay 0";
        // The first audio stream becomes the chosen track and the rest follow in file order with
        // their own indexes 2 and 4. The subtitle stream between them must not be counted.
        QTest::newRow("every audio track")
            << QByteArray(
                   R"({"streams": [{"index": 0, "codec_name": "aac", "codec_type": "audio", "time_base": "1/48000"},
                  {"index": 1, "codec_name": "h264", "codec_type": "video", "time_base": "1/12800"},
                  {"index": 2, "codec_name": "ac3", "codec_type": "audio", "time_base": "1/48000"},
                  {"index": 3, "codec_name": "subrip", "codec_type": "subtitle", "time_base": "1/1000"},
                  {"index": 4, "codec_name": "mp3", "codec_type": "audio", "time_base": "1/44100"}]})")
            << "webm 0 | v1 h264  0x0 1/12800 0/1 progressive | a0 aac 1/48000 delay 0 + a2 ac3 + a4 mp3";
        QTest::newRow("not a report") << QByteArray("[1, 2") << "FFprobe's report on the streams cannot be read.";
        // Valid JSON of the wrong shape gives the same error as text that is no JSON at all,
        // rather than passing for a file without streams.
        QTest::newRow("streams not a list")
            << QByteArray(R"({"streams": {}})") << "FFprobe's report on the streams cannot be read.";
        QTest::newRow("a stream not an object")
            << QByteArray(R"({"streams": [7]})") << "FFprobe's report on the streams cannot be read.";
    }

    // Writes the facts out as one line, so that a failing row shows all differences at once.
    void reads_source_facts() {
        QFETCH(QByteArray, report);
        QFETCH(QString, expected);
        const Result<SourceFacts> read = parse_source_facts(QStringLiteral("clip.webm"), report);
        // A row that expects an error but is read without one does not slip through: its summary
        // is then compared with the message and differs.
        if (!read) {
            QCOMPARE(read.error(), expected);
            return;
        }
        const auto rate = [](const Rational& r) { return QStringLiteral("%1/%2").arg(r.num).arg(r.den); };
        QString text = QStringLiteral("%1 %2 | ").arg(read->container).arg(read->start_time);
        if (const std::optional<VideoFacts>& v = read->video)
            text += QStringLiteral("v%1 %2 %3 %4x%5 %6 %7 %8%9%10 | ")
                        .arg(v->index)
                        .arg(v->codec, v->pixel_format)
                        .arg(v->width)
                        .arg(v->height)
                        .arg(rate(v->time_base), rate(v->frame_rate), v->progressive ? "progressive" : "interlaced",
                             v->picture ? " picture" : "", v->rotated ? " turned" : "");
        else
            text += QStringLiteral("no video | ");
        if (const std::optional<AudioFacts>& a = read->audio)
            text += QStringLiteral("a%1 %2 %3 delay %4")
                        .arg(a->index)
                        .arg(a->codec, rate(a->time_base))
                        .arg(a->codec_delay);
        else
            text += QStringLiteral("no audio");
        // Starts at 1 because the first track was written in full above. With no audio the list is
        // empty and the loop does not run.
        for (std::size_t i = 1; i < read->audio_tracks.size(); ++i)
            text += QStringLiteral(" + a%1 %2").arg(read->audio_tracks[i].index).arg(read->audio_tracks[i].codec);
        QCOMPARE(text, expected);
    }

    // The sample has two traps. The title line imitates a trace line with a time_scale of 99,
    // which must not replace the real 50, and the log's middle is cut out, leaving an ellipsis and
    // the rest of a broken line. The fields on both sides of that gap still have to be found. The
    // raw stream is built with explicit lengths because it contains zero bytes.
    void reads_header_trace() {
        // As trace_headers logs (shortened), among ffmpeg's own report on the file.
        const QByteArray log =
            "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
            "    title           : [trace_headers @ 0x1] 0 time_scale 1 = 99\n"
            "[trace_headers @ 0x55d0] Extradata\n"
            "[trace_headers @ 0x55d0] Sequence Parameter Set\n"
            "[trace_headers @ 0x55d0] 83          timing_info_present_flag                                    1 = 1\n"
            "[trace_headers @ 0x55d0] 84          num_units_in_tick            00000000000000000000000000000001 = 1\n"
            "[trace_headers @ 0x55d0] 116         time_scale                   00000000000000000000000000110010 = 50\n"
            "[trace_headers @ 0x55d0] 18          pic_init_qp_minus26                                     00111 = -3\n"
            "[trace_headers @ 0x55d0] Packet: 3571 bytes, key frame, pts 0, dts -1024, duration 512.\n"
            "[trace_headers @ 0x55d0] User Data Unregistered\n"
            "[trace_headers @ 0x55d0] 40          uuid_iso_iec_11578[0]                                11011100 = 220\n"
            "\n…\n"
            "ata_payload_byte[12]                           00000000 = 0\n"
            "[trace_headers @ 0x55d0] Slice Header\n"
            "[trace_headers @ 0x55d0] 3           nal_unit_type                                           00101 = 5\n"
            "[trace_headers @ 0x55d0] 22          pic_order_cnt_lsb                                      000000 = 4\n"
            "frame=    1 fps=0.0 q=-1.0 Lsize=N/A time=00:00:00.00 bitrate=N/A speed=N/A\n";
        // The raw stream: parameter sets, then x264's message with its settings, ended by a NUL.
        const QByteArray stream = QByteArray("\0\0\0\1\x67\x64\0\x0d\0\0\0\1\x06\x05\xff\xdc"
                                             "E"
                                             "\xe9",
                                             18) +
                                  "x264 - core 164 - options: cabac=1 ref=3" + QByteArray("\0\x80\0\0\0\1\x65", 7);
        const Result<HeaderTrace> trace = parse_header_trace(log, stream);
        QVERIFY2(trace, qPrintable(trace.error()));
        QCOMPARE(trace->field("time_scale"), std::optional<qint64>(50));
        // Negative values have to survive, sign included.
        QCOMPARE(trace->field("pic_init_qp_minus26"), std::optional<qint64>(-3));
        // The type comes from the slice header behind the gap and is kept as picture_type,
        // together with the picture's order number below.
        QCOMPARE(trace->picture_type, std::optional<qint64>(5));
        QCOMPARE(trace->picture_order_lsb, std::optional<qint64>(4));
        // The text starts at the encoder's name and ends before the zero byte, so neither the
        // bytes of the message in front nor the next start code get in.
        QCOMPARE(trace->encoder_info, QByteArray("x264 - core 164 - options: cabac=1 ref=3"));
        // The index in brackets is part of the field's name.
        QCOMPARE(trace->field("uuid_iso_iec_11578[0]"), std::optional<qint64>(220));
        // A stream from another encoder is no error at this point: the settings text is simply
        // empty and the fields are still returned.
        QCOMPARE(parse_header_trace(log, "no settings in here").value().encoder_info, QByteArray());

        // A hundred thousand characters without one traced field must lead to an error. Empty
        // headers returned as a success would look like a video that merely lacks those fields.
        QCOMPARE(
            parse_header_trace("Input #0, matroska,webm, from 'x.mkv':\n" + QByteArray(100000, 'x'), stream).error(),
            QStringLiteral("FFmpeg described none of the video's headers."));
    }

    // Rows carry the stream index, presentation time, decoding time, duration and flags, in that
    // order; "K" in the flags marks a keyframe.
    void reads_packet_list_data() {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<std::vector<Packet>>("packets");
        QTest::addColumn<QString>("error");
        QTest::newRow("mp4") << QByteArray("packet,0,25600,24576,512,K_\npacket,1,92160,92160,1024,K_\n")
                             << std::vector<Packet>{{0, 25600, 24576, 512, true}, {1, 92160, 92160, 1024, true}}
                             << QString();
        // An unknown decoding time stays unknown, while an unknown duration becomes 0. The side
        // data ffprobe appends to a row, and the blank line after it, are passed over.
        QTest::newRow("matroska keyframe without DTS, side data")
            << QByteArray("packet,0,1021,N/A,40,K_,side_data,\n\npacket,0,1181,1021,N/A,__\n")
            << std::vector<Packet>{{0, 1021, std::nullopt, 40, true}, {0, 1181, 1021, 0, false}} << QString();
        const QString unreadable = QStringLiteral("FFprobe listed the file's packets in a form that cannot be read.");
        // The first row is whole, yet the listing as a whole is refused. Returning the rows read
        // so far would make a cut plan from packets that stop too early.
        QTest::newRow("cut off") << QByteArray("packet,0,25600,24576,512,K_\npacket,1,921") << std::vector<Packet>{}
                                 << unreadable;
        QTest::newRow("time as a fraction")
            << QByteArray("packet,0,1.5,1,512,K_\n") << std::vector<Packet>{} << unreadable;
        // An index this large is refused rather than squeezed into a smaller type, where it could
        // turn into the number of a real stream.
        QTest::newRow("stream number out of range")
            << QByteArray("packet,99999,0,0,1,K_\n") << std::vector<Packet>{} << unreadable;
        QTest::newRow("another section") << QByteArray("frame,0,0,0,1,K_\n") << std::vector<Packet>{} << unreadable;
    }

    void reads_packet_list() {
        QFETCH(QByteArray, listing);
        QFETCH(std::vector<Packet>, packets);
        QFETCH(QString, error);
        const Result<std::vector<Packet>> read = parse_packet_list(listing);
        // A successful read has an empty error, so this one comparison covers both outcomes before
        // the packets are looked at.
        QCOMPARE(read.error(), error);
        if (read)
            QVERIFY(read.value() == packets);
    }

    void keeps_the_packet_list_bounded() {
        QByteArray listing;
        // The loop includes 200'000 itself and so writes 200,001 rows, one more than a limit of
        // 200,000 allows.
        for (int i = 0; i <= 200'000; ++i)
            listing += "packet,1,1,1,1,K_\n";
        QCOMPARE(parse_packet_list(listing).error(), QStringLiteral("FFprobe listed more packets than a cut reads."));
    }

    // Compares the full list, so order matters too. Several settings change form on the way:
    // deblock=1:0:0 becomes 0,0, since a colon separates parameters; deadzone=21,11 splits in two;
    // b_pyramid=2 becomes "normal" and direct=1 "spatial". Settings such as threads, cqm and
    // interlaced are not passed on.
    void gives_x264_its_settings_back() {
        VideoFacts video = facts(QStringLiteral("a.mp4"), QStringLiteral("h264")).video.value();
        // The video facts supply profile, level, pixel format and rate, while the header trace
        // supplies the encoder's own settings; the version affects arguments that differ between
        // FFmpeg releases.
        const Result<QStringList> args = matching_encoder_args(video, x264_headers(), FFMPEG_5_1);
        QVERIFY2(args, qPrintable(args.error()));
        QCOMPARE(args.value(),
                 QStringList({"-c:v", "libx264", "-profile:v", "high", "-level:v", "1.3", "-pix_fmt", "yuv420p",
                              "-x264-params",
                              "cabac=1:ref=3:deblock=0,0:partitions=i4x4,i8x8,p8x8,b8x8:me=hex:subme=7:psy=1:"
                              "psy-rd=1.00,0.00:mixed-refs=1:merange=16:chroma-me=1:trellis=1:8x8dct=1:"
                              "deadzone-inter=21:deadzone-intra=11:fast-pskip=1:chroma-qp-offset=0:nr=0:"
                              "dct-decimate=1:bluray-compat=0:constrained-intra=0:bframes=3:b-pyramid=normal:"
                              "b-adapt=1:b-bias=0:direct=spatial:weightb=1:open-gop=0:weightp=2:keyint=25:"
                              "min-keyint=2:scenecut=40:intra-refresh=0:rc-lookahead=25:mbtree=1:crf=23.0:qcomp=0.60:"
                              "qpmin=0:qpmax=69:qpstep=4:ipratio=1.40:aq-mode=1:aq-strength=1.00:fps=25/1:"
                              "force-cfr=0:qpmax=26",
                              "-enc_time_base", "1:25"}));
    }

    // FFmpeg 7 refuses -r beside -fps_mode passthrough and calls the demuxer's time base "demux";
    // 5.1 knows no "demux". What every release takes is given to all.
    void fits_the_arguments_to_each_ffmpeg_data() {
        QTest::addColumn<FfmpegVersion>("version");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("time_base");
        // Crosses three codecs with three versions into nine rows. The version is printed into
        // each row's name, because rows need distinct names to be told apart.
        for (const auto& [name, version] :
             {std::pair("5.1", FFMPEG_5_1), std::pair("7.1", FFMPEG_7_1), std::pair("8.0", FFMPEG_8_0)}) {
            // 59 is libavutil's major version in FFmpeg 7. The x264 row does not use this value:
            // its time base is 1:25, one frame at 25 fps, with all three versions.
            const QString demuxer = version.major >= 59 ? QStringLiteral("demux") : QStringLiteral("-1");
            QTest::addRow("x264, FFmpeg %s", name) << version << "h264"
                                                   << "1:25";
            QTest::addRow("x265, FFmpeg %s", name) << version << "hevc" << demuxer;
            QTest::addRow("VP9, FFmpeg %s", name) << version << "vp9" << demuxer;
        }
    }

    void fits_the_arguments_to_each_ffmpeg() {
        QFETCH(FfmpegVersion, version);
        QFETCH(QString, codec);
        QFETCH(QString, time_base);
        const VideoFacts video = facts(QStringLiteral("a.mkv"), codec).video.value();
        const Result<QStringList> args =
            matching_encoder_args(video, codec == QStringLiteral("hevc") ? x265_headers() : x264_headers(), version);
        QVERIFY2(args, qPrintable(args.error()));
        // The frame rate is instead given through the encoder's own parameters, checked below for
        // x264 and x265.
        QVERIFY(!args->contains(QStringLiteral("-r")));
        QCOMPARE(argument_after(args.value(), "-enc_time_base"), time_base);
        // VP9 has no such parameter string, so there is nothing to look for. Splitting at the
        // colons compares whole parameters, so that "fps=25/1" cannot match part of a longer one.
        if (codec != QStringLiteral("vp9"))
            QVERIFY(argument_after(args.value(), codec == QStringLiteral("h264") ? "-x264-params" : "-x265-params")
                        .split(u':')
                        .contains(QStringLiteral("fps=25/1")));
    }

    // A Matroska reader moves Opus earlier by its codec delay; FFmpeg's muxer adds that delay to
    // the copied packets' times from 7 on, and before 7 the join must.
    void keeps_opus_with_the_picture_in_each_ffmpeg() {
        // Closed GOPs and a range of 1.3 to 4.5 s, as in several tests below. The VP9 source gets
        // empty headers, and the range carries no keyframe headers.
        const Stream stream(6, false);
        SmartCutSource source = cut_source(stream, "in.webm", "vp9", HeaderTrace{});
        source.facts.audio = AudioFacts{1, QStringLiteral("opus"), {1, 48000}, 0.0065};
        source.facts.audio_tracks = {*source.facts.audio};
        const SmartCutRange range = listed_range(stream, source, 1.3, 4.5);
        // Plans the same cut for a given version and returns the shift that the last step applies.
        // A failed plan gives 1e9: if one version fails the difference is huge, and if both fail
        // it is -0.0065, so the first check below fails in either case.
        const auto offset = [&](const FfmpegVersion& version) {
            source.ffmpeg_version = version;
            const Result<SmartCutPlan> plan = plan_smart_cut(TOOLS, source, range, 1.3, 4.5, "/w/", "/o.webm");
            return plan ? argument_after(plan->steps.back().command, "-itsoffset").toDouble() : 1e9;
        };
        // Before 7 the join's own offset is larger by the codec delay of 0.0065 s; from 7 on the
        // muxer adds it. Applying it in both places, or in neither, would move the sound against
        // the picture.
        QVERIFY(std::abs(offset(FFMPEG_5_1) - offset(FFMPEG_7_1) - 0.0065) < 1e-9);
        // The rule has to hold for later major versions too, not just for 7.
        QCOMPARE(offset(FFMPEG_8_0), offset(FFMPEG_7_1));
    }

    void reads_the_ffmpeg_version_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("expected");
        // libavcodec's major version here is 59, the number that libavutil has in FFmpeg 7.
        // Reading the wrong line would turn this 5.1 into "7 yes".
        const QByteArray libraries = "libavutil      57. 28.100 / 57. 28.100\nlibavcodec     59. 37.100 / 59. 37.100\n";
        QTest::newRow("Debian's 5.1") << "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg "
                                         "developers\nbuilt with gcc 12\nconfiguration: --prefix=/usr\n" +
                                             libraries
                                      << "5.1.9-0+deb12u1 57.28 5.1 yes, 7 no";
        // A development build's name contains no release number, which is why the version is
        // judged by libavutil, here 60.3.
        QTest::newRow("a development build") << QByteArray("ffmpeg version N-118452-g4ab3e1a2 Copyright (c) 2000-2025\n"
                                                           "libavutil      60.  3.100 / 60.  3.100\n")
                                             << "N-118452-g4ab3e1a2 60.3 5.1 yes, 7 yes";
        QTest::newRow("7.0") << QByteArray("ffmpeg version 7.0\nlibavutil      59.  8.100 / 59.  8.100\n")
                             << "7.0 59.8 5.1 yes, 7 yes";
        QTest::newRow("6.1") << QByteArray("ffmpeg version 6.1.1\nlibavutil      58. 29.100 / 58. 29.100\n")
                             << "6.1.1 58.29 5.1 yes, 7 no";
        // Windows line endings must not end up in the name or the numbers.
        QTest::newRow("4.1") << QByteArray("ffmpeg version 4.1 Copyright\r\nlibavutil      56. 22.100 / 56. 22.100\r\n")
                             << "4.1 56.22 5.1 no, 7 no";
        // The release name alone is not enough: without libavutil's line the version counts as
        // unknown.
        QTest::newRow("no libraries") << QByteArray("ffmpeg version 7.1\n")
                                      << "FFmpeg did not say which version it is.";
        QTest::newRow("nonsense") << QByteArray("libavutil      x. y\n") << "FFmpeg did not say which version it is.";
    }

    void reads_the_ffmpeg_version() {
        QFETCH(QByteArray, output);
        QFETCH(QString, expected);
        const Result<FfmpegVersion> read = parse_ffmpeg_version(output);
        if (!read) {
            QCOMPARE(read.error(), expected);
            return;
        }
        // Shows both capability checks for each version, so the rows cover versions below 5.1,
        // between 5.1 and 7, and from 7 on.
        const auto yes = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
        QCOMPARE(QStringLiteral("%1 %2.%3 5.1 %4, 7 %5")
                     .arg(read->name)
                     .arg(read->major)
                     .arg(read->minor)
                     .arg(yes(read->makes_frame_accurate_cuts()), yes(read->is_7_or_later())),
                 expected);
    }

    // x264 writes the chroma offset it used, after lowering it for psychovisual optimisation and
    // raising it for 4:4:4; it is given back what it was given.
    void gives_x264_back_the_chroma_offset_it_was_given_data() {
        QTest::addColumn<QByteArray>("options");
        QTest::addColumn<QString>("pixel_format");
        QTest::addColumn<QString>("given");
        // Psy-rd takes effect from subme 6. At a strength of 1.00 x264 lowers the offset by 2, so
        // the -2 it wrote stands for a given 0. Passing -2 back would lower it a second time, to
        // -4.
        QTest::newRow("psy-rd at subme 7")
            << QByteArray("psy=1 subme=7 psy_rd=1.00:0.00 trellis=1 chroma_qp_offset=-2") << "yuv420p"
            << "chroma-qp-offset=0";
        // With subme 4 psy-rd has no effect although psy_rd says 1.00, so nothing was subtracted
        // and the 0 is returned as it is.
        QTest::newRow("psy-rd off below subme 6")
            << QByteArray("psy=1 subme=4 psy_rd=1.00:0.00 trellis=1 chroma_qp_offset=0") << "yuv420p"
            << "chroma-qp-offset=0";
        // Strengths below 0.25 lower the offset by 1 instead of 2. Psy-rd and psy-trellis take 1
        // each here, which together make up the -2.
        QTest::newRow("weak psy-rd and psy-trellis")
            << QByteArray("psy=1 subme=6 psy_rd=0.20:0.10 trellis=1 chroma_qp_offset=-2") << "yuv420p"
            << "chroma-qp-offset=0";
        // Neither correction applies: subme 2 is too low for psy-rd, and psy-trellis does nothing
        // while trellis is 0. The offset 1 is what was given.
        QTest::newRow("psy-trellis needs trellis")
            << QByteArray("psy=1 subme=2 psy_rd=1.00:0.30 trellis=0 chroma_qp_offset=1") << "yuv420p"
            << "chroma-qp-offset=1";
        QTest::newRow("psy off") << QByteArray("psy=0 subme=7 trellis=2 chroma_qp_offset=3") << "yuv420p"
                                 << "chroma-qp-offset=3";
        // For 4:4:4 x264 adds 6, so 6 - 6 = 0 was given. Trellis and subme are low to keep the
        // psychovisual corrections out of this row.
        QTest::newRow("4:4:4") << QByteArray("psy=1 subme=2 psy_rd=1.00:0.00 trellis=0 chroma_qp_offset=6") << "yuv444p"
                               << "chroma-qp-offset=0";
    }

    void gives_x264_back_the_chroma_offset_it_was_given() {
        QFETCH(QByteArray, options);
        QFETCH(QString, pixel_format);
        QFETCH(QString, given);
        VideoFacts video = facts(QStringLiteral("a.mp4"), QStringLiteral("h264")).video.value();
        video.pixel_format = pixel_format;
        // The profile has to change along with the pixel format, because High cannot hold 4:4:4
        // video.
        video.profile =
            pixel_format == QStringLiteral("yuv444p") ? QStringLiteral("High 4:4:4 Predictive") : video.profile;
        HeaderTrace headers = x264_headers();
        // A short settings text replaces the full one, so the offset and the settings that decide
        // its correction appear once each, from the row's options.
        headers.encoder_info = "x264 - core 164 - options: cabac=1 ref=1 bframes=0 keyint=25 " + options;
        const Result<QStringList> args = matching_encoder_args(video, headers, FFMPEG_5_1);
        QVERIFY2(args, qPrintable(args.error()));
        QVERIFY2(argument_after(args.value(), "-x264-params").split(u':').contains(given),
                 qPrintable(argument_after(args.value(), "-x264-params")));
    }

    // Bare switches get a value (wpp=1, open-gop=1) and negated ones a zero (pmode=0). Settings
    // such as cpuid, frame-threads, bitdepth and the run-together one at the end are left out, and
    // the recorded log level gives way to "error". No profile or level option is expected here.
    void gives_x265_its_settings_back() {
        VideoFacts video = facts(QStringLiteral("a.mkv"), QStringLiteral("hevc")).video.value();
        const Result<QStringList> args = matching_encoder_args(video, x265_headers(), FFMPEG_5_1);
        QVERIFY2(args, qPrintable(args.error()));
        QCOMPARE(args.value(), QStringList({"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params",
                                            "wpp=1:pmode=0:fps=25/1:level-idc=0:open-gop=1:keyint=25:bframes=4:"
                                            "b-pyramid=1:deblock=0,0:crf=28.0:qpmax=25:log-level=error",
                                            "-enc_time_base", "-1"}));
    }

    // Whether a file can be cut frame-accurately, and why not, as the window shows it.
    void says_where_frame_accurate_cuts_work_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("H.264 in MP4") << "a.mp4"
                                      << "h264" << QByteArray() << QString();
        QTest::newRow("H.264 in MOV") << "a.MOV"
                                      << "h264" << QByteArray() << QString();
        QTest::newRow("HEVC in Matroska") << "a.mkv"
                                          << "hevc" << QByteArray() << QString();
        QTest::newRow("VP9 in WebM") << "a.webm"
                                     << "vp9" << QByteArray() << QString();
        // Codec and container are judged as a pair: both VP9 and MP4 appear among the supported
        // ones, but not together.
        QTest::newRow("VP9 in MP4") << "a.mp4"
                                    << "vp9" << QByteArray()
                                    << "Frame-accurate cuts support H.264 and HEVC in MP4, MOV or Matroska and VP9 in "
                                       "WebM or Matroska, not VP9 in MP4.";
        QTest::newRow("MPEG-4 part 2") << "a.mkv"
                                       << "mpeg4" << QByteArray()
                                       << "Frame-accurate cuts support H.264 and HEVC in MP4, MOV or Matroska and VP9 "
                                          "in WebM or Matroska, not MPEG4 in MKV.";
        QTest::newRow("MPEG-TS") << "a.ts"
                                 << "h264" << QByteArray()
                                 << "Frame-accurate cuts support MP4, MOV, Matroska and WebM files.";
        // The name alone would pass. The demuxer names, which say what the content is, have to
        // agree with it.
        QTest::newRow("a Matroska file named .mp4") << "a.mp4"
                                                    << "h264" << QByteArray("matroska names")
                                                    << "Frame-accurate cuts support MP4, MOV, Matroska and WebM files.";
        QTest::newRow("no video") << "a.mp4"
                                  << "h264" << QByteArray("no video") << "The file has no moving picture to cut.";
        QTest::newRow("interlaced") << "a.mp4"
                                    << "h264" << QByteArray("interlaced") << "The video is interlaced.";
        QTest::newRow("turned") << "a.mp4"
                                << "h264" << QByteArray("turned")
                                << "The video is stored turned, and re-encoded frames would not keep the turn.";
        // Without x264's settings text they are told from the parameter sets, which must read whole
        // and come out the same from x264.
        QTest::newRow("H.264 without settings text or readable parameter sets")
            << "a.mp4"
            << "h264" << QByteArray("no settings") << "The video's H.264 parameter sets cannot be read.";
        // Offered: every range of it is re-encoded whole.
        QTest::newRow("another H.264 encoder") << "a.mp4"
                                               << "h264" << QByteArray("not reproduced") << QString();
        // Unlike H.264 without a settings text, whose parameter sets must then be readable, HEVC
        // is still offered.
        QTest::newRow("another HEVC encoder") << "a.mkv"
                                              << "hevc" << QByteArray("no settings") << QString();
        // The base text already says interlaced=0 and the change is appended after it, so the last
        // mention of a setting has to win. The rows for intra_refresh and cqm work the same way.
        QTest::newRow("x264 interlaced") << "a.mp4"
                                         << "h264" << QByteArray("interlaced=tff") << "The video is interlaced.";
        QTest::newRow("x264 intra refresh")
            << "a.mp4"
            << "h264" << QByteArray("intra_refresh=1")
            << "The video refreshes its picture gradually (x264's intra refresh) instead of with keyframes that "
               "decoding can start from.";
        QTest::newRow("x264 with its own matrices")
            << "a.mp4"
            << "h264" << QByteArray("cqm=2") << "The video uses quantiser matrices of its own.";
        QTest::newRow("x264 settings cut short")
            << "a.mp4"
            << "h264" << QByteArray("cut short") << "The video's x264 settings cannot be read.";
        QTest::newRow("x265 settings cut short")
            << "a.mkv"
            << "hevc" << QByteArray("cut short") << "The video's x265 settings cannot be read.";
        QTest::newRow("an intra-only profile")
            << "a.mp4"
            << "h264" << QByteArray("High 10 Intra") << "The video's H.264 profile (High 10 Intra) is not supported.";
        QTest::newRow("no timing") << "a.mp4"
                                   << "h264" << QByteArray("no timing") << "The video's H.264 stream gives no timing.";
        QTest::newRow("an ffmpeg before 5.1")
            << "a.mp4"
            << "h264" << QByteArray("old ffmpeg")
            << "This FFmpeg (4.1) lacks what frame-accurate cuts use: they need FFmpeg 5.1 or later.";
        // The message ends with ffmpeg's own words, handed over in ffmpeg_refusal, so that the
        // user learns the cause.
        QTest::newRow("an ffmpeg that cannot run the re-encode")
            << "a.mp4"
            << "h264" << QByteArray("refused")
            << "This FFmpeg (5.1.9-0+deb12u1) cannot re-encode frames that match this video: Unknown encoder "
               "'libx264'";
    }

    void says_where_frame_accurate_cuts_work() {
        QFETCH(QString, path);
        QFETCH(QString, codec);
        QFETCH(QByteArray, change);
        QFETCH(QString, reason);
        SourceFacts described = facts(path, codec);
        HeaderTrace headers = codec == QStringLiteral("hevc") ? x265_headers() : x264_headers();
        // The order of the branches matters. Three changes are made further down on the source and
        // need an empty branch here, for otherwise the last one would take their names for a
        // profile. Changes with an equals sign are appended to the settings text.
        if (change == "matroska names")
            described.demuxer_names = {"matroska", "webm"};
        else if (change == "no video")
            described.video.reset();
        else if (change == "interlaced")
            described.video->progressive = false;
        else if (change == "turned")
            described.video->rotated = true;
        else if (change == "no settings")
            headers.encoder_info.clear();
        else if (change == "cut short")
            headers.encoder_info = headers.encoder_info.left(headers.encoder_info.indexOf("options: ") + 20);
        else if (change == "no timing")
            headers.fields.erase("timing_info_present_flag");
        else if (change == "old ffmpeg" || change == "refused" || change == "not reproduced")
            ;
        else if (change.contains('='))
            headers.encoder_info += ' ' + change;
        else if (!change.isEmpty())
            described.video->profile = QString::fromUtf8(change);
        SmartCutSource source;
        source.facts = described;
        source.headers = headers;
        // Three source members stand for what was learned about the installed ffmpeg and its
        // encoder; each is set to the good case unless the row names it, so a row tests one
        // obstacle at a time.
        source.ffmpeg_version = change == "old ffmpeg" ? FFMPEG_4_1 : FFMPEG_5_1;
        source.ffmpeg_capable = change != "refused";
        source.parameter_sets_reproduced = change != "not reproduced";
        if (change == "refused")
            source.ffmpeg_refusal = QStringLiteral("Unknown encoder 'libx264'");
        const SmartCutSupport support = smart_cut_support(source);
        QCOMPARE(support.reason, reason);
        // The two members must never disagree: a reason is present exactly when the cut is not
        // available.
        QCOMPARE(support.available, reason.isEmpty());
    }

    // Around Start from a second before the keyframe before it to a second past the keyframe
    // after the first at or after it; around End likewise; one stretch when they meet.
    void reads_around_start_and_end_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("stretches");
        // For Start at 10.4 the stretch runs from 9, a second before the keyframe at 10, to 13, a
        // second past the one at 12. For End at 50.6 it runs from 48 to 53, reaching back past the
        // keyframe at 49 as well.
        QTest::newRow("far apart") << 10.4 << 50.6 << "9+4 48+5";
        // Taken alone the stretches would be 9 to 13 and 11 to 16. As they overlap they are read
        // as one, 9 to 16, so no packet is listed twice.
        QTest::newRow("close together") << 10.4 << 13.6 << "9+7";
        // End lies past the 60 s of video, so the second stretch starts a second before the
        // keyframe at 58 and has a length of 1e9, which means to the end of the file.
        QTest::newRow("to the end") << 10.4 << 70.0 << "9+4 57+1e+09";
    }

    void reads_around_start_and_end() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, stretches);
        // Sixty seconds long, so that the stretches of the first row lie well apart and neither
        // touches an end of the file.
        const Stream stream(60, false);
        const SmartCutSource source =
            cut_source(stream, QStringLiteral("a.mp4"), QStringLiteral("h264"), x264_headers());
        QStringList texts;
        for (const ReadInterval& interval : smart_cut_read_intervals(source, start, end))
            texts << QStringLiteral("%1+%2").arg(interval.start).arg(interval.length);
        QCOMPARE(texts.join(u' '), stretches);
    }

    void plans_the_parts_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("open_gop");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("frames");
        QTest::addColumn<QString>("parts");
        // The first frame at or after 1.3 s is 33 and the last before 4.5 s is 112. That gives 33
        // to 49 re-encoded (17 frames, 0.68 s), 50 to 99 copied and 100 to 112 re-encoded (13
        // frames, 0.52 s). The steps are a source copy and an encode for the head, the middle, the
        // same pair for the tail, the audio, and the join.
        QTest::newRow("between keyframes")
            << "a.mp4" << false << 1.3 << 4.5 << "copy encode copy copy encode copy copy"
            << "17 50 13"
            << "ffconcat version 1.0\nfile 'cut-head.mp4'\ninpoint 0.0\nduration 0.68\n"
               "file 'cut-middle.mp4'\ninpoint 2.0\nduration 2.0\nfile 'cut-tail.mp4'\ninpoint 0.0\nduration 0.52\n";
        // With both ends on keyframes nothing is re-encoded: the steps are the middle, the audio
        // and the join. End itself is not part of the range, so the frame at 4 s stays out.
        QTest::newRow("on a keyframe, to one")
            << "a.mp4" << false << 2.0 << 4.0 << "copy copy copy"
            << "0 50 0"
            << "ffconcat version 1.0\nfile 'cut-middle.mp4'\ninpoint 2.0\nduration 2.0\n";
        // The video ends at 6 s, so the copy takes frames 50 to 149 and needs no tail. Its
        // duration is the 4 s that exist, not the 7 s up to the requested End.
        QTest::newRow("to past the end") << "a.mkv" << false << 1.3 << 9.0 << "copy encode copy copy copy"
                                         << "17 100 0"
                                         << "ffconcat version 1.0\nfile 'cut-head.mkv'\ninpoint 0.0\nduration 0.68\n"
                                            "file 'cut-middle.mkv'\ninpoint 2.0\nduration 4.0\n";
        // The keyframe at 4 s leads with frames 98 and 99: the tail starts with them, and ends
        // with the frame before End.
        QTest::newRow("open GOP") << "a.mkv" << true << 2.0 << 4.5 << "copy copy encode copy copy"
                                  << "0 48 15"
                                  << "ffconcat version 1.0\nfile 'cut-middle.mkv'\ninpoint 2.0\nduration 1.92\n"
                                     "file 'cut-tail.mkv'\ninpoint 0.0\nduration 0.6\n";
    }

    void plans_the_parts() {
        QFETCH(QString, path);
        QFETCH(bool, open_gop);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(QString, steps);
        QFETCH(QString, frames);
        QFETCH(QString, parts);
        const Stream stream(6, open_gop);
        const QString codec = open_gop ? QStringLiteral("hevc") : QStringLiteral("h264");
        const SmartCutSource source = cut_source(stream, path, codec, open_gop ? x265_headers() : x264_headers());
        // The type 5 marks the keyframe as an IDR in H.264. The HEVC row starts on a keyframe and
        // has no re-encoded head in front of it.
        const SmartCutRange range = listed_range(stream, source, start, end, 5);
        // The work prefix is put directly before the file names, which is how "/work/cut-" and
        // "head.mp4" become "/work/cut-head.mp4". It ends with a dash, not a slash, on purpose of
        // the test: names, not folders, are prefixed.
        const Result<SmartCutPlan> plan = plan_smart_cut(TOOLS, source, range, start, end, "/work/cut-", "/out/cut.x");
        QVERIFY2(plan, qPrintable(plan.error()));
        QCOMPARE(step_kinds(plan.value()).join(u' '), steps);
        QCOMPARE(QStringLiteral("%1 %2 %3").arg(plan->head_frames).arg(plan->copied_frames).arg(plan->tail_frames),
                 frames);
        // The parts are listed by their names beside the list, which the demuxer's safe mode takes.
        const QStringList mux = plan->steps.back().command;
        QCOMPARE(plan->lists.size(), std::size_t(1));
        QCOMPARE(argument_after(mux, "-i"), QStringLiteral("/work/cut-parts.ffconcat"));
        QCOMPARE(plan->lists.front().name, QStringLiteral("/work/cut-parts.ffconcat"));
        QCOMPARE(QString::fromUtf8(plan->lists.front().text), parts);
        QVERIFY(!mux.contains(QStringLiteral("-safe")));
        QCOMPARE(mux.last(), QStringLiteral("/out/cut.x"));
        for (const QString& file : plan->intermediates)
            QVERIFY2(file.startsWith(QStringLiteral("/work/cut-")), qPrintable(file));
        // The result must not be listed among the intermediates, which are by-products of the
        // steps and not what the user asked for.
        QVERIFY(!plan->intermediates.contains(plan->output));
        for (const SmartCutStep& step : plan->steps)
            QCOMPARE(argument_after(step.command, "-loglevel"), QStringLiteral("error"));
    }

    // The copy seeks a second early and leaves out by timestamp what is shown before its
    // keyframe; the audio keeps one packet before the first frame, which MP4's edit list hides.
    void copies_by_timestamp() {
        const Stream stream(6, false);
        const SmartCutSource source = cut_source(stream, "in.mp4", "h264", x264_headers());
        // The steps are checked by position below: 2 is the copy of the middle, 5 the audio and 6
        // the join. A change in the planner's step order has to be carried over here.
        const Result<SmartCutPlan> plan =
            plan_smart_cut(TOOLS, source, listed_range(stream, source, 1.3, 4.5, 5), 1.3, 4.5, "/w/", "/o.mp4");
        QVERIFY(plan);
        // The seek goes to 1.0, a second before the keyframe at 2 s, and the filter drops what is
        // shown before 2 * 12800 = 25600. Fifty frames reach up to 4 s. The comma inside the
        // filter's expression is escaped because a plain one would start the next filter.
        QCOMPARE(plan->steps[2].command, QStringList({"ffmpeg",
                                                      "-y",
                                                      "-hide_banner",
                                                      "-loglevel",
                                                      "error",
                                                      "-copyts",
                                                      "-ss",
                                                      "1.0",
                                                      "-i",
                                                      "in.mp4",
                                                      "-map",
                                                      "0:0",
                                                      "-c",
                                                      "copy",
                                                      "-copypriorss",
                                                      "1",
                                                      "-frames:v",
                                                      "50",
                                                      "-bsf:v",
                                                      "noise=drop=lt(pts\\,25600)",
                                                      "-video_track_timescale",
                                                      "12800",
                                                      "-f",
                                                      "mp4",
                                                      "/w/middle.mp4"}));
        // The first frame is at 1.32 s, in the packet from 1.301333 s; the one before is kept.
        const QStringList audio = plan->steps[5].command;
        // 61440 / 48000 = 1.28 s is the packet before the one that contains 1.32 s. At the other
        // end 216064 is 4.501333 s, the last packet to start before frame 112 ends at 4.52 s.
        QCOMPARE(argument_after(audio, "-bsf:a"), QStringLiteral("noise=drop=lt(pts\\,61440)+gt(pts\\,216064)"));
        // The kept audio begins 0.04 s before the first frame, so the join shifts it by -0.04 s to
        // put that frame at zero.
        QCOMPARE(argument_after(plan->steps[6].command, "-itsoffset").toDouble(), 1.28 - 1.32);
    }

    void plans_video_without_sound() {
        Stream stream(6, false);
        // Set after construction, so the listed packets still contain rows of stream 1. The facts
        // no longer mention an audio track, and the plan must go by the facts and ignore those
        // rows.
        stream.with_audio = false;
        const SmartCutSource source = cut_source(stream, "in.mp4", "h264", x264_headers());
        const Result<SmartCutPlan> plan =
            plan_smart_cut(TOOLS, source, listed_range(stream, source, 1.3, 4.5, 5), 1.3, 4.5, "/w/", "/o.mp4");
        QVERIFY2(plan, qPrintable(plan.error()));
        // The same cut with sound has seven steps; the one left out here is the audio copy before
        // the join.
        QCOMPARE(step_kinds(plan.value()).join(u' '), QStringLiteral("copy encode copy copy encode copy"));
        const QStringList mux = plan->steps.back().command;
        QVERIFY(!mux.contains(QStringLiteral("-itsoffset")));
        // Input 0 is the list of parts, and with no audio file in between, the input that supplies
        // the metadata is number 1. A fixed number that counts the audio would point at an input
        // that does not exist.
        QCOMPARE(argument_after(mux, "-map_metadata"), QStringLiteral("1"));
        QVERIFY(!plan->intermediates.contains(QStringLiteral("/w/audio.mp4")));
    }

    // As an export: written in the export's own folder with its parts and their list beside it, all
    // by names of its own, and published as a trim that must last exactly from the first frame to
    // the end.
    void plans_an_export() {
        // The same range as in plans_the_parts, so its 17, 50 and 13 frames apply here too.
        const Stream stream(6, false);
        const SmartCutSource source = cut_source(stream, "/in/holiday.mp4", "h264", x264_headers());
        MediaInfo input;
        input.path = QStringLiteral("/in/holiday.mp4");
        input.duration = 6.0;
        const Result<ExportPlan> plan =
            plan_smart_trim(TOOLS, input, "/out", source, listed_range(stream, source, 1.3, 4.5, 5), 1.3, 4.5);
        QVERIFY2(plan, qPrintable(plan.error()));
        // A bare name, as are the intermediates and the list below: the steps rely on being run in
        // the export's own folder. The user's folder appears only in the target.
        QCOMPARE(plan->written, QStringLiteral("result.mp4"));
        QCOMPARE(plan->steps.back().command.last(), plan->written);
        QCOMPARE(plan->intermediates, (QStringList{"head-source.mp4", "head.mp4", "middle.mp4", "tail-source.mp4",
                                                   "tail.mp4", "audio.mp4"}));
        QCOMPARE(plan->lists.size(), std::size_t(1));
        QCOMPARE(plan->lists.front().name, QStringLiteral("parts.ffconcat"));
        QCOMPARE(argument_after(plan->steps.back().command, "-i"), QStringLiteral("parts.ffconcat"));
        QCOMPARE(plan->target.suffix, QStringLiteral("_trim"));
        QCOMPARE(plan->target.input_path, input.path);
        QCOMPARE(plan->target.output_dir, QStringLiteral("/out"));
        // 17 + 50 + 13 = 80 frames of 0.04 s make 3.2 s, from the frame at 1.32 s to the end of
        // frame 112 at 4.52 s.
        QVERIFY(plan->expected.seconds && std::abs(*plan->expected.seconds - 3.2) < 1e-9);
        QCOMPARE(plan->expected.may_begin_early, 0.0);
        QCOMPARE(plan->steps.size(), std::size_t(7));
        // The second step encodes the head, and its seconds are those of the frames it writes,
        // 0.68 s, not of the longer source it decodes.
        QCOMPARE(plan->steps[1].seconds, 17 * 0.04);
    }

    // Where nothing of the range can be copied, it is re-encoded whole from the keyframe before
    // Start, and the plan says why.
    void reencodes_the_whole_range_data() {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<bool>("open_gop");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<qint64>("keyframe_type");
        QTest::addColumn<qint64>("order_lsb");
        QTest::addColumn<QString>("reason");
        // Keyframes lie at 1 s and 2 s, both outside the range, so there is nothing a copy could
        // start from.
        QTest::newRow("inside one GOP") << "h264" << false << 1.2 << 1.9 << qint64(5) << qint64(0)
                                        << "the range holds no keyframe";
        // The keyframe at 2 s is inside, but the next one at 3 s is not, so no complete GOP lies
        // between two keyframes of the range.
        QTest::newRow("one keyframe") << "h264" << false << 1.2 << 2.9 << qint64(5) << qint64(0)
                                      << "the range holds only one keyframe";
        QTest::newRow("H.264 recovery point after re-encoded frames")
            << "h264" << true << 1.3 << 4.5 << qint64(1) << qint64(0)
            << "the first keyframe after Start is not an IDR frame (the video has open GOPs), so re-encoded frames "
               "cannot lead into it";
        // 17 re-encoded frames numbered 0 to 16: a CRA with low bits 8 would come before them.
        QTest::newRow("HEVC CRA whose order runs backwards")
            << "hevc" << true << 1.3 << 4.5 << qint64(21) << qint64(8)
            << "the first keyframe after Start cannot follow re-encoded frames in this HEVC video: the pictures "
               "after it would be shown out of order";
        // The order number has 8 low bits and wraps at 256. From 16, a value of 200 is more than
        // half the range ahead, so a decoder takes it as 200 - 256 = -56, which lies before the
        // re-encoded frames.
        QTest::newRow("HEVC CRA whose order wraps backwards")
            << "hevc" << true << 1.3 << 4.5 << qint64(21) << qint64(200)
            << "the first keyframe after Start cannot follow re-encoded frames in this HEVC video: the pictures "
               "after it would be shown out of order";
        // From 16 to 50 is a step of 34, less than half of 256, so a decoder reads it as going
        // forwards and the copy can follow.
        QTest::newRow("HEVC CRA whose order goes on")
            << "hevc" << true << 1.3 << 4.5 << qint64(21) << qint64(50) << QString();
        // An IDR picture starts the order numbers afresh, so its 0 does not conflict with the
        // frames before it.
        QTest::newRow("HEVC IDR") << "hevc" << true << 1.3 << 4.5 << qint64(19) << qint64(0) << QString();
    }

    void reencodes_the_whole_range() {
        QFETCH(QString, codec);
        QFETCH(bool, open_gop);
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(qint64, keyframe_type);
        QFETCH(qint64, order_lsb);
        QFETCH(QString, reason);
        const Stream stream(6, open_gop);
        const SmartCutSource source =
            cut_source(stream, "in.mkv", codec, codec == QStringLiteral("hevc") ? x265_headers() : x264_headers());
        const Result<SmartCutPlan> plan = plan_smart_cut(
            TOOLS, source, listed_range(stream, source, start, end, keyframe_type, order_lsb), start, end, "/w/", "/o");
        QVERIFY2(plan, qPrintable(plan.error()));
        QCOMPARE(plan->whole_reason, reason);
        // The rows that can be copied are here for the empty reason alone; what follows holds for
        // ranges encoded whole.
        if (reason.isEmpty())
            return;
        // The steps are the source copy, the one encode, the audio and the join, with no separate
        // middle or tail.
        QCOMPARE(step_kinds(plan.value()).join(u' '), QStringLiteral("copy encode copy copy"));
        QCOMPARE(plan->copied_frames, 0);
        // All frames count as head. From 1.2 to 1.9 s these are frames 30 to 47, which is 18, and
        // 0.7 * 25 = 17.5 rounds to the same number.
        QCOMPARE(plan->head_frames, int(std::lround((end - start) * 25)));
        // Decoded from the keyframe at or before Start, all that the range shows in one stretch.
        QCOMPARE(smart_cut_read_intervals(source, start, end).size(), std::size_t(1));
    }

    // Separates two outcomes: without packets, or with marked frames in the range, there is no
    // plan at all, while unreadable keyframe headers still allow one that re-encodes everything.
    void falls_back_when_reads_are_missing_or_marked() {
        const Stream stream(6, false);
        const SmartCutSource source = cut_source(stream, "in.mp4", "h264", x264_headers());
        const QString unread = QStringLiteral("The packets around Start and End were not all read.");
        // An empty range stands for reads that did not happen. The plan must refuse it rather than
        // treat it as a file without packets there.
        QCOMPARE(plan_smart_cut(TOOLS, source, {}, 1.3, 4.5, "/w/", "/o").error(), unread);
        SmartCutRange range = listed_range(stream, source, 1.3, 4.5, 5);
        // The packets are complete; what is gone is the proof that re-encoded frames can lead into
        // the first keyframe. The planner then takes the cautious way and gives the reason.
        range.keyframe_headers.reset();
        QCOMPARE(plan_smart_cut(TOOLS, source, range, 1.3, 4.5, "/w/", "/o").value().whole_reason,
                 QStringLiteral("the headers of the first keyframe after Start could not be read"));
        SmartCutSource marked = source;
        // The source differs from the working one solely in the index's last argument, so the
        // refusal below must come from that mark.
        marked.index = KeyframeIndex(stream.keyframes, stream.video_packets, 0.0, 60);
        QCOMPARE(
            plan_smart_cut(TOOLS, marked, listed_range(stream, marked, 1.3, 4.5, 5), 1.3, 4.5, "/w/", "/o").error(),
            QStringLiteral("The file marks frames inside the range to be skipped (an edit list), which a "
                           "frame-accurate cut cannot follow."));
    }
};

// Supplies the program's main function for this test class, so the file defines none itself.
VELMORA_GUILESS_TEST_MAIN(TestSmartCutPlan)
#include "test_smart_cut_plan.moc"
