// Frame-accurate cuts of real files, checked the way a viewer would notice a fault: which frames
// the output shows and when, whether the copied ones are untouched, whether anything complains
// while making or decoding it, and whether the sound stays with the picture.

#include "config.h"
#include "environment.h"
#include "export_commands.h"
#include "ffmpeg_job.h"
#include "indexed_media.h"
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"
#include "smart_cut_reads.h"
#include "timecode.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <future>
#include <map>
#include <numeric>

using namespace velmora;
namespace fixtures = velmora::testing;

namespace {

constexpr double EPSILON = 1e-6;
constexpr double AV_TOLERANCE = 0.001;

// A source made once per kind, with what it shows read once.
struct Source {
    fixtures::IndexedMedia media;
    SmartCutSource cut;
    std::vector<fixtures::DecodedFrame> frames;
    QStringList md5s;
    std::vector<double> beeps;
    // Read without edit lists (MP4 only).
    std::vector<fixtures::DecodedFrame> raw_frames;
    std::vector<double> raw_beeps;
};

const QStringList IGNORE_EDIT_LISTS{"-ignore_editlist", "1"};

// A range given by keyframes of the source: the keyframe's time plus an offset, or past the end.
struct Bound {
    int keyframe = 0;
    double offset = 0.0;
    bool past_end = false;
};

QString extension_of(const QString& path) {
    return QFileInfo(path).suffix();
}

bool has_edit_lists(const QString& path) {
    return extension_of(path) == QStringLiteral("mp4");
}

QString stream_value(const QString& path, const QString& entry) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", entry, "-of",
                                            "default=noprint_wrappers=1:nokey=1", path});
    probe.waitForFinished(fixtures::PATIENCE_MS);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

double video_seconds(const QString& path) {
    const QString stream = stream_value(path, QStringLiteral("stream=duration"));
    return stream == QStringLiteral("N/A") || stream.isEmpty() ? fixtures::probed_duration(path) : stream.toDouble();
}

// Each audio track as "codec language title".
QStringList audio_tracks(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "a", "-show_entries",
                                            "stream=codec_name:stream_tags=language,title", "-of", "csv=p=0", path});
    probe.waitForFinished(fixtures::PATIENCE_MS);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(u'\n');
}

// The cues of the first subtitle track that show text (MP4's timed text fills gaps with empty
// ones), as start and length on the file's timeline.
std::vector<std::pair<double, double>> cues(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "s:0", "-show_entries",
                                            "packet=pts_time,duration_time,size", "-of", "csv=p=0", path});
    probe.waitForFinished(fixtures::PATIENCE_MS);
    std::vector<std::pair<double, double>> found;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(u'\n')) {
        const QStringList fields = line.split(u',');
        if (fields.value(2).toInt() > 2)
            found.emplace_back(fields.value(0).toDouble(), fields.value(1).toDouble());
    }
    return found;
}

// The file's chapters, as start and length.
std::vector<std::pair<double, double>> chapters_of(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_entries", "chapter=start_time,end_time", "-of", "csv=p=0", path});
    probe.waitForFinished(fixtures::PATIENCE_MS);
    std::vector<std::pair<double, double>> found;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(u'\n')) {
        const QStringList fields = line.split(u',');
        if (fields.size() >= 2)
            found.emplace_back(fields.value(0).toDouble(), fields.value(1).toDouble() - fields.value(0).toDouble());
    }
    return found;
}

QString cue_text(double start, double length) {
    return QStringLiteral("%1+%2").arg(start, 0, 'f', 3).arg(length, 0, 'f', 3);
}

double video_start(const QString& path) {
    return stream_value(path, QStringLiteral("stream=start_time")).toDouble();
}

double tick_of(const QString& path) {
    const QStringList parts = stream_value(path, QStringLiteral("stream=time_base")).split(u'/');
    return parts.value(0).toDouble() / parts.value(1).toDouble();
}

QString run_quietly(const QStringList& command, const QString& folder = {}) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(command.first(), command.mid(1));
    process.waitForFinished(fixtures::PATIENCE_MS);
    return QString::fromUtf8(process.readAllStandardError()).trimmed();
}

// Standard output of a command that must succeed.
QByteArray output_of(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.waitForFinished(fixtures::PATIENCE_MS);
    return process.readAllStandardOutput();
}

// The Y-PSNR of each frame of the result against the source's frames from start (seconds from
// the source's start), in the order shown. The statistics go beside the result by a bare name: a
// Windows path's drive colon would end the filter's option.
std::vector<double> luma_psnr(const QString& result, const QString& source, double start) {
    const QFileInfo written(result);
    const QString stats = written.fileName() + QStringLiteral(".psnr");
    run_quietly({"ffmpeg", "-nostdin", "-v", "error", "-i", result, "-i", source, "-lavfi",
                 QStringLiteral("[0:v]setpts=PTS-STARTPTS[a];[1:v]trim=start=%1,setpts=PTS-STARTPTS[b];"
                                "[a][b]psnr=shortest=1:stats_file=%2")
                     .arg(start - 0.0005)
                     .arg(stats),
                 "-f", "null", "-"},
                written.absolutePath());
    QFile file(written.dir().filePath(stats));
    std::vector<double> psnr;
    if (!file.open(QIODevice::ReadOnly))
        return psnr;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype at = line.indexOf("psnr_y:");
        if (at >= 0) {
            const QByteArray value = line.mid(at + 7).split(' ').first();
            psnr.push_back(value == "inf" ? 99.0 : value.toDouble());
        }
    }
    return psnr;
}

// The sizes of the video packets, in the file's order.
std::vector<qint64> packet_sizes(const QString& path) {
    std::vector<qint64> sizes;
    for (const QByteArray& line : output_of({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "packet=size", "-of", "csv=p=0", path})
                                      .split('\n')) {
        if (!line.trimmed().isEmpty())
            sizes.push_back(line.trimmed().toLongLong());
    }
    return sizes;
}

// The plan's steps with warnings let through: the job reports whatever they print.
ExportPlan with_warnings(ExportPlan plan) {
    for (ExportStep& step : plan.steps) {
        const qsizetype level = step.command.indexOf(QStringLiteral("-loglevel"));
        step.command[level + 1] = QStringLiteral("warning");
    }
    return plan;
}

// Runs the export as the window does and waits for its report.
ExportReport exported(ExportPlan plan) {
    auto report = std::make_shared<std::promise<ExportReport>>();
    std::future<ExportReport> done = report->get_future();
    FFmpegJob job(std::move(plan), [report](const ExportReport& outcome) { report->set_value(outcome); });
    job.start();
    return done.get();
}

QString indices_text(const std::vector<fixtures::DecodedFrame>& frames) {
    QStringList texts;
    for (const fixtures::DecodedFrame& frame : frames)
        texts << QString::number(frame.index);
    return texts.join(u' ');
}

std::vector<int> indices_of(const std::vector<fixtures::DecodedFrame>& frames) {
    std::vector<int> indices;
    for (const fixtures::DecodedFrame& frame : frames)
        indices.push_back(frame.index);
    return indices;
}

// The beeps of the source inside the output, each against the first frame's time in both.
QString av_offsets(const std::vector<double>& source_beeps, double source_first, double source_end,
                   const std::vector<double>& output_beeps, double output_first, double tolerance, int& compared) {
    compared = 0;
    QStringList faults;
    for (double beep : source_beeps) {
        if (beep < source_first + 0.1 || beep > source_end - 0.1)
            continue;
        const double expected = beep - source_first + output_first;
        const auto nearest =
            std::ranges::min_element(output_beeps, {}, [&](double b) { return std::abs(b - expected); });
        ++compared;
        if (nearest == output_beeps.end() || std::abs(*nearest - expected) > tolerance)
            faults << QStringLiteral("the beep at %1 s of the source is at %2 s, expected %3 s")
                          .arg(beep)
                          .arg(nearest == output_beeps.end() ? -1.0 : *nearest)
                          .arg(expected);
    }
    return faults.join(u'\n');
}

} // namespace

Q_DECLARE_METATYPE(Bound)

class TestSmartCut : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::map<fixtures::IndexedKind, Source> _sources;
    int _runs = 0;

    const Source& source(fixtures::IndexedKind kind) {
        if (const auto made = _sources.find(kind); made != _sources.end())
            return made->second;
        Source made;
        // A fixture that cannot be made ends the program with ffmpeg's words.
        try {
            made.media = fixtures::make_indexed_media(_dir.path(), kind, 5.0, 1.0);
        } catch (const std::runtime_error& error) {
            qFatal("%s", error.what());
        }
        Result<SmartCutSource> cut = read_smart_cut_source(find_tools(), made.media.path);
        if (!cut)
            qFatal("cannot read %s: %s", qPrintable(made.media.path), qPrintable(cut.error()));
        made.cut = std::move(cut).value();
        try {
            made.frames = fixtures::decode_frames(made.media.path);
            made.md5s = fixtures::frame_md5s(made.media.path);
            made.beeps = fixtures::beep_times(made.media.path);
            if (has_edit_lists(made.media.path)) {
                made.raw_frames = fixtures::decode_frames(made.media.path, IGNORE_EDIT_LISTS);
                made.raw_beeps = fixtures::beep_times(made.media.path, IGNORE_EDIT_LISTS);
            }
        } catch (const std::runtime_error& error) {
            qFatal("%s", error.what());
        }
        return _sources.emplace(kind, std::move(made)).first->second;
    }

    double time_of(const Source& from, const Bound& bound) const {
        if (bound.past_end)
            return from.media.seconds + 1.0;
        return from.cut.index.keyframes().at(bound.keyframe).time + bound.offset;
    }

    QString fresh_folder(const QString& name) {
        const QString folder = _dir.filePath(QStringLiteral("%1-%2").arg(name).arg(++_runs));
        QDir().mkpath(folder);
        return folder;
    }

    // The source's frames whose times lie in [start, end), in the order shown.
    static std::vector<fixtures::DecodedFrame> frames_in(const Source& from, double start, double end) {
        std::vector<fixtures::DecodedFrame> inside;
        const double file_start = from.cut.index.start_time();
        for (const fixtures::DecodedFrame& frame : from.frames) {
            if (frame.time - file_start >= start - EPSILON && frame.time - file_start < end - EPSILON)
                inside.push_back(frame);
        }
        return inside;
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        fixtures::use_scratch_user_folders(_dir.filePath("home"), _dir.filePath("data"));
    }

    void cuts_frame_accurately_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<Bound>("start");
        QTest::addColumn<Bound>("end");
        for (const fixtures::IndexedKind kind : fixtures::all_indexed_kinds()) {
            const QByteArray name = fixtures::indexed_name(kind).toUtf8();
            // Open GOPs of H.264 are re-encoded whole from a Start between keyframes.
            const bool any_start = kind != fixtures::IndexedKind::H264Open;
            QTest::addRow("%s, no keyframe inside", name.constData()) << int(kind) << Bound{1, 0.1} << Bound{1, 0.9};
            QTest::addRow("%s, one keyframe inside", name.constData()) << int(kind) << Bound{1, 0.5} << Bound{2, 0.5};
            QTest::addRow("%s, between keyframes", name.constData()) << int(kind) << Bound{1, 0.31} << Bound{4, 0.52};
            if (any_start) {
                QTest::addRow("%s, a frame before keyframes", name.constData())
                    << int(kind) << Bound{1, -0.04} << Bound{4, -0.04};
                QTest::addRow("%s, three frames before, a frame after", name.constData())
                    << int(kind) << Bound{1, -0.12} << Bound{4, 0.04};
                QTest::addRow("%s, two frames before, two after", name.constData())
                    << int(kind) << Bound{1, -0.08} << Bound{4, 0.08};
            }
            QTest::addRow("%s, on keyframes", name.constData()) << int(kind) << Bound{1, 0.0} << Bound{4, 0.0};
            QTest::addRow("%s, a frame after keyframes", name.constData())
                << int(kind) << Bound{1, any_start ? 0.04 : 0.0} << Bound{4, 0.04};
            QTest::addRow("%s, to past the end", name.constData())
                << int(kind) << Bound{1, any_start ? 0.57 : 0.0} << Bound{0, 0, true};
        }
    }

    void cuts_frame_accurately() {
        QFETCH(int, kind);
        QFETCH(Bound, start);
        QFETCH(Bound, end);
        const Source& from = source(fixtures::IndexedKind(kind));
        if (!from.cut.ffmpeg_version.makes_frame_accurate_cuts())
            QSKIP("This ffmpeg cannot make frame-accurate cuts (it is older than 5.1).");
        const SmartCutSupport offered = smart_cut_support(from.cut);
        QVERIFY2(offered.available, qPrintable(offered.reason));
        const double start_time = time_of(from, start);
        const double end_time = time_of(from, end);
        const QString folder = fresh_folder(QStringLiteral("out"));

        const Tools tools = find_tools();
        const Result<SmartCutRange> range = read_smart_cut_range(tools, from.cut, start_time, end_time);
        QVERIFY2(range, qPrintable(range.error()));
        MediaInfo input;
        input.path = from.media.path;
        input.duration = from.media.seconds;
        const Result<ExportPlan> plan =
            plan_smart_trim(tools, input, folder, from.cut, range.value(), start_time, end_time);
        QVERIFY2(plan, qPrintable(plan.error()));
        const Result<SmartCutPlan> parts =
            plan_smart_cut(tools, from.cut, range.value(), start_time, end_time, folder + "/", plan->written);
        QVERIFY(parts);
        // 5. No step warns, and the folder holds the result alone afterwards.
        const ExportReport report = exported(with_warnings(plan.value()));
        QVERIFY2(report.success, qPrintable(report.message));
        QCOMPARE(report.warnings, QString());
        const QString output = report.saved_path;
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(output).fileName()});
        QCOMPARE(fixtures::decode_warnings(output), QString());

        // 1, 2. Exactly the source's frames from Start to End, none missing, doubled or reordered.
        const std::vector<fixtures::DecodedFrame> expected = frames_in(from, start_time, end_time);
        QVERIFY(expected.size() >= 20);
        const std::vector<fixtures::DecodedFrame> shown = fixtures::decode_frames(output);
        QVERIFY2(
            indices_of(shown) == indices_of(expected),
            qPrintable(QStringLiteral("shown: %1\nexpected: %2").arg(indices_text(shown), indices_text(expected))));
        QCOMPARE(parts->head_frames + parts->copied_frames + parts->tail_frames, int(expected.size()));
        // Sources whose parameter sets x264 or x265 cannot make again are re-encoded whole, and say so.
        if (const auto made = fixtures::IndexedKind(kind);
            made == fixtures::IndexedKind::H264Foreign || made == fixtures::IndexedKind::HevcNoText) {
            QCOMPARE(parts->copied_frames, 0);
            QVERIFY2(plan->note.startsWith("The whole range was re-encoded") &&
                         plan->note.contains(made == fixtures::IndexedKind::H264Foreign
                                                 ? "parameter sets x264 cannot make again"
                                                 : "not made by x265"),
                     qPrintable(plan->note));
        }

        // 3. Each frame follows the one before after the same time as in the source, within a tick.
        const double tick = tick_of(output) + EPSILON;
        for (std::size_t i = 1; i < shown.size(); ++i) {
            const double step = shown[i].time - shown[i - 1].time;
            const double source_step = expected[i].time - expected[i - 1].time;
            QVERIFY2(std::abs(step - source_step) <= tick,
                     qPrintable(QStringLiteral("frame %1 follows after %2 s, in the source after %3 s")
                                    .arg(shown[i].index)
                                    .arg(step)
                                    .arg(source_step)));
        }

        // 4. The copied frames decode to exactly the source's pictures.
        const QStringList md5s = fixtures::frame_md5s(output);
        for (int i = parts->head_frames; i < parts->head_frames + parts->copied_frames; ++i)
            QVERIFY2(md5s.value(i) == from.md5s.value(expected[i].index),
                     qPrintable(QStringLiteral("copied frame %1 differs").arg(expected[i].index)));

        // 6. The stream decodes cleanly from the parameter sets in its header alone.
        const QString codec = from.cut.facts.video->codec;
        if (codec != QStringLiteral("vp9")) {
            const QString stripped =
                QDir(fresh_folder(QStringLiteral("stripped"))).filePath("stripped." + extension_of(output));
            const QString in_band = codec == QStringLiteral("h264") ? QStringLiteral("7|8") : QStringLiteral("32-34");
            QCOMPARE(run_quietly({"ffmpeg", "-v", "error", "-y", "-i", output, "-map", "0:v", "-c", "copy", "-bsf:v",
                                  "filter_units=remove_types=" + in_band, stripped}),
                     QString());
            QCOMPARE(fixtures::decode_warnings(stripped), QString());
        }

        // 7. The sound stays with the picture, beep by beep.
        const double source_first = expected.front().time;
        const double source_end = from.cut.index.start_time() + parts->end;
        int compared = 0;
        const QString offsets = av_offsets(from.beeps, source_first, source_end, fixtures::beep_times(output),
                                           shown.front().time, AV_TOLERANCE, compared);
        QVERIFY2(offsets.isEmpty(), qPrintable(offsets));
        QVERIFY(compared >= 1 || parts->end - parts->first_frame < 1.0);

        // 8. Picture and sound last as long as the range, within a frame of each.
        const double length = parts->end - parts->first_frame;
        QVERIFY(std::abs(length - (source_end - source_first)) < EPSILON);
        const double audio_frame = codec == QStringLiteral("vp9") ? 0.02 : 1024.0 / 48000.0;
        QVERIFY2(std::abs(video_seconds(output) - length) <= 0.05 + EPSILON,
                 qPrintable(QStringLiteral("video %1 s for %2 s").arg(video_seconds(output)).arg(length)));
        QVERIFY2(std::abs(fixtures::audio_seconds(output) - length) <= audio_frame + 0.001,
                 qPrintable(QStringLiteral("audio %1 s for %2 s").arg(fixtures::audio_seconds(output)).arg(length)));

        // 10. Every audio track is kept, with its language and title, and lasts as long as the picture.
        QCOMPARE(audio_tracks(output), audio_tracks(from.media.path));
        for (int track = 1; track < int(audio_tracks(output).size()); ++track)
            QVERIFY(std::abs(fixtures::audio_seconds(output, {}, track) - length) <= 1536.0 / 48000.0 + 0.001);

        // 9. Read without its edit lists, an MP4 still shows the same frames at the same steps, and
        // its sound sits where the source's own sits read that way, within the audio frame a copy
        // can only start on.
        if (has_edit_lists(output)) {
            const std::vector<fixtures::DecodedFrame> raw = fixtures::decode_frames(output, IGNORE_EDIT_LISTS);
            QCOMPARE(indices_of(raw), indices_of(expected));
            for (std::size_t i = 1; i < raw.size(); ++i)
                QVERIFY(std::abs((raw[i].time - raw[i - 1].time) - (shown[i].time - shown[i - 1].time)) <= tick);
            const auto first_raw =
                std::ranges::find(from.raw_frames, expected.front().index, &fixtures::DecodedFrame::index);
            const QString raw_offsets = av_offsets(from.raw_beeps, first_raw->time, first_raw->time + length,
                                                   fixtures::beep_times(output, IGNORE_EDIT_LISTS), raw.front().time,
                                                   audio_frame + AV_TOLERANCE, compared);
            QVERIFY2(raw_offsets.isEmpty(), qPrintable(raw_offsets));
        }
    }

    // The read of a file the cut cannot take says why, rather than failing on headers that sound
    // does not have or that ffmpeg cannot trace (MPEG-4 Part 2).
    void source_read_says_why_a_file_cannot_be_cut_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("audio only") << "mp3"
                                    << "The file has no moving picture to cut.";
        QTest::newRow("MPEG-4 Part 2") << "mpeg4"
                                       << "Frame-accurate cuts support H.264 and HEVC in MP4, MOV or Matroska and VP9 "
                                          "in WebM or Matroska, not MPEG4 in MP4.";
        // Its recovery points are listed as keyframes, but no picture decodes whole from one.
        QTest::newRow("x264 intra refresh")
            << "intra-refresh"
            << "The video refreshes its picture gradually (x264's intra refresh) instead of with keyframes that "
               "decoding can start from.";
    }

    void source_read_says_why_a_file_cannot_be_cut() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString folder = fresh_folder(kind);
        QString path;
        if (kind == "mp3")
            path = fixtures::make_mp3(folder);
        else if (kind == "mpeg4")
            path = fixtures::make_mpeg4_video(folder);
        else {
            path = folder + QStringLiteral("/refresh.mp4");
            QCOMPARE(run_quietly(QStringList{"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                             "testsrc2=size=160x90:rate=25:duration=3", "-c:v", "libx264",
                                             "-x264-params", "intra-refresh=1:keyint=25", "-pix_fmt", "yuv420p", path}),
                     QString());
        }
        const Result<SmartCutSource> source = read_smart_cut_source(find_tools(), path);
        QVERIFY2(source, qPrintable(source.error()));
        if (!source->ffmpeg_version.makes_frame_accurate_cuts())
            QSKIP("This ffmpeg cannot make frame-accurate cuts (it is older than 5.1).");
        QCOMPARE(smart_cut_support(source.value()).reason, reason);
    }

    // Subtitles come along, each cue clipped to the range: "Hello" (0–0.9 s) is shown from Start at
    // 0.5 s, "World" (1.0–1.5 s) half a second after it; both audio tracks come too.
    void keeps_subtitles_clipped_to_the_range_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("Matroska, SubRip") << "tracks.mkv";
        QTest::newRow("MP4, timed text") << "tracks.mp4";
    }

    void keeps_subtitles_clipped_to_the_range() {
        QFETCH(QString, name);
        const QString folder = fresh_folder(QStringLiteral("tracks"));
        const QString tracks = fixtures::make_tracks(folder, QStringLiteral("plain-") + name, 2.0, true);
        const QString chapters = folder + QStringLiteral("/chapters.txt");
        QFile list(chapters);
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(";FFMETADATA1\ntitle=Film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=800\ntitle=One\n[CHAPTER]\n"
                   "TIMEBASE=1/1000\nSTART=800\nEND=1600\ntitle=Two\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1600\n"
                   "END=2000\ntitle=Three\n");
        list.close();
        const QString path = folder + QStringLiteral("/") + name;
        QCOMPARE(run_quietly({"ffmpeg", "-nostdin", "-v", "error", "-i", tracks, "-i", chapters, "-map", "0",
                              "-map_metadata", "1", "-map_chapters", "1", "-c", "copy", path}),
                 QString());
        const Tools tools = find_tools();
        Result<SmartCutSource> source = read_smart_cut_source(tools, path);
        QVERIFY2(source, qPrintable(source.error()));
        if (!source->ffmpeg_version.makes_frame_accurate_cuts())
            QSKIP("This ffmpeg cannot make frame-accurate cuts (it is older than 5.1).");
        const Result<SmartCutRange> range = read_smart_cut_range(tools, source.value(), 0.5, 1.7);
        QVERIFY2(range, qPrintable(range.error()));
        MediaInfo input;
        input.path = path;
        input.duration = 2.0;
        const Result<ExportPlan> plan = plan_smart_trim(tools, input, folder, source.value(), range.value(), 0.5, 1.7);
        const Result<SmartCutPlan> parts =
            plan_smart_cut(tools, source.value(), range.value(), 0.5, 1.7, folder + "/", folder + "/x");
        QVERIFY2(plan && parts, qPrintable(plan.error()));
        const ExportReport report = exported(with_warnings(plan.value()));
        QVERIFY2(report.success, qPrintable(report.message));
        QCOMPARE(report.warnings, QString());
        QCOMPARE(fixtures::probed_codec_types(report.saved_path), fixtures::probed_codec_types(path));
        QCOMPARE(fixtures::probed_codec_types(path).count(QStringLiteral("audio")), 2);
        // Each cue of the source that meets the range, clipped to it, against the first frame.
        const double first = parts->first_frame + source->facts.start_time;
        const double end = parts->end + source->facts.start_time;
        QStringList expected;
        for (const auto& [start, length] : cues(path)) {
            if (start + length > first && start < end)
                expected << cue_text(std::max(start, first) - first,
                                     std::min(start + length, end) - std::max(start, first));
        }
        QCOMPARE(expected.size(), 2);
        const double shown_from = video_start(report.saved_path);
        QStringList kept;
        for (const auto& [start, length] : cues(report.saved_path))
            kept << cue_text(start - shown_from, length);
        QEXPECT_FAIL("MP4, timed text", "the join's MP4 muxer draws the last cue out past the range's end", Continue);
        QCOMPARE(kept, expected);
        QCOMPARE(kept.value(0), expected.value(0));
        // The chapters that meet the range, clipped to it, and the file's title.
        QStringList expected_chapters;
        for (const auto& [start, length] : chapters_of(path)) {
            if (start + length > first && start < end)
                expected_chapters << cue_text(std::max(start, first) - first,
                                              std::min(start + length, end) - std::max(start, first));
        }
        // On the file's timeline, which the muxer may start a few milliseconds before the first frame
        // for sound that begins earlier.
        QStringList kept_chapters;
        for (const auto& [start, length] : chapters_of(report.saved_path))
            kept_chapters << cue_text(std::abs(start - shown_from) < 0.025 ? 0.0 : start - shown_from, length);
        QCOMPARE(kept_chapters.size(), 3);
        for (int i = 1; i < 3; ++i)
            QVERIFY2(std::abs(chapters_of(report.saved_path)[i].first - shown_from -
                              (chapters_of(path)[i].first - first)) < 0.025,
                     qPrintable(kept_chapters.join(u' ') + QStringLiteral(" / ") + expected_chapters.join(u' ')));
        QCOMPARE(expected_chapters.size(), 3);
    }

    // What the note promises for a plain lossless cut is what the cut holds: its first frame is
    // the keyframe at or before Start.
    // In Matroska with B-frames ffmpeg's seek looks 3/23 s before Start, so a Start on a keyframe,
    // or a frame after it, starts the plain cut at the keyframe before: the note must say so.
    // Re-encoded frames look like the source's: at least 45 dB Y-PSNR against it, each part of 10
    // frames or more at no more than three times the source's average bit rate.
    void reencoded_frames_look_like_the_source_data() {
        QTest::addColumn<int>("kind");
        for (const fixtures::IndexedKind kind : {fixtures::IndexedKind::H264Closed, fixtures::IndexedKind::H264NoText,
                                                 fixtures::IndexedKind::HevcMkv, fixtures::IndexedKind::Vp9Webm})
            QTest::newRow(qPrintable(fixtures::indexed_name(kind))) << int(kind);
    }

    void reencoded_frames_look_like_the_source() {
        QFETCH(int, kind);
        const Source& from = source(fixtures::IndexedKind(kind));
        if (!from.cut.ffmpeg_version.makes_frame_accurate_cuts())
            QSKIP("This ffmpeg cannot make frame-accurate cuts (it is older than 5.1).");
        const double start = time_of(from, Bound{1, 0.31});
        const double end = time_of(from, Bound{4, 0.52});
        const QString folder = fresh_folder(QStringLiteral("quality"));
        const Tools tools = find_tools();
        const Result<SmartCutRange> range = read_smart_cut_range(tools, from.cut, start, end);
        QVERIFY2(range, qPrintable(range.error()));
        MediaInfo input;
        input.path = from.media.path;
        input.duration = from.media.seconds;
        const Result<ExportPlan> plan = plan_smart_trim(tools, input, folder, from.cut, range.value(), start, end);
        QVERIFY2(plan, qPrintable(plan.error()));
        const Result<SmartCutPlan> parts =
            plan_smart_cut(tools, from.cut, range.value(), start, end, folder + "/", plan->written);
        QVERIFY(parts && parts->head_frames >= 10 && parts->tail_frames >= 10);
        const ExportReport report = exported(plan.value());
        QVERIFY2(report.success, qPrintable(report.message));

        const std::vector<double> psnr = luma_psnr(report.saved_path, from.media.path, start);
        QCOMPARE(int(psnr.size()), parts->head_frames + parts->copied_frames + parts->tail_frames);
        std::vector<double> reencoded(psnr.begin(), psnr.begin() + parts->head_frames);
        reencoded.insert(reencoded.end(), psnr.end() - parts->tail_frames, psnr.end());
        const double lowest = *std::ranges::min_element(reencoded);
        QVERIFY2(lowest >= 45.0, qPrintable(QStringLiteral("lowest Y-PSNR %1 dB").arg(lowest)));

        const std::vector<qint64> source_sizes = packet_sizes(from.media.path);
        const double source_rate =
            double(std::accumulate(source_sizes.begin(), source_sizes.end(), qint64(0))) / double(source_sizes.size());
        const std::vector<qint64> sizes = packet_sizes(report.saved_path);
        const auto rate_of = [](auto first, auto last) {
            return double(std::accumulate(first, last, qint64(0))) / double(std::distance(first, last));
        };
        const double head_rate = rate_of(sizes.begin(), sizes.begin() + parts->head_frames);
        const double tail_rate = rate_of(sizes.end() - parts->tail_frames, sizes.end());
        QVERIFY2(head_rate <= 3 * source_rate && tail_rate <= 3 * source_rate,
                 qPrintable(QStringLiteral("bytes a frame: head %1, tail %2, source %3")
                                .arg(head_rate)
                                .arg(tail_rate)
                                .arg(source_rate)));
        qInfo("%s: lowest Y-PSNR %.2f dB; head %.2fx, tail %.2fx the source's bit rate",
              qPrintable(fixtures::indexed_name(fixtures::IndexedKind(kind))), lowest, head_rate / source_rate,
              tail_rate / source_rate);
    }

    void plain_lossless_cut_starts_at_the_noted_keyframe_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("offset");
        std::vector<fixtures::IndexedKind> kinds = fixtures::all_indexed_kinds();
        kinds.push_back(fixtures::IndexedKind::HevcMp4);
        for (const fixtures::IndexedKind kind : kinds) {
            const QByteArray name = fixtures::indexed_name(kind).toUtf8();
            // A frame before a keyframe: an open GOP's in MP4 is reached from there (Keyframe::seek_lag).
            for (const double offset : {-0.04, 0.0, 0.04, 0.37})
                QTest::addRow("%s, %+.2f s from a keyframe", name.constData(), offset) << int(kind) << offset;
        }
    }

    void plain_lossless_cut_starts_at_the_noted_keyframe() {
        QFETCH(int, kind);
        QFETCH(double, offset);
        const Source& from = source(fixtures::IndexedKind(kind));
        const KeyframeIndex& index = from.cut.index;
        const double start = index.keyframes().at(2).time + offset;
        const QString output =
            QDir(fresh_folder(QStringLiteral("plain"))).filePath("plain." + extension_of(from.media.path));
        QCOMPARE(run_quietly(build_trim_command(find_tools(), from.media.path, output, start, start + 2.0, true, {})),
                 QString());
        const double lead = lossless_seek_lead(from.cut.facts);
        const std::optional<Keyframe> noted = index.lossless_start(start, lead);
        QVERIFY(noted);
        const QString note = keyframe_note_text(index, start, lead);
        QVERIFY2(note.contains(format_time(noted->time)) ||
                     (std::abs(noted->time - start) < EPSILON && note.contains("on a keyframe")),
                 qPrintable(note));
        const auto at_keyframe = std::ranges::find_if(from.frames, [&](const fixtures::DecodedFrame& frame) {
            return std::abs(frame.time - index.start_time() - noted->time) < EPSILON;
        });
        QVERIFY(at_keyframe != from.frames.end());
        QCOMPARE(fixtures::decode_frames(output).front().index, at_keyframe->index);
    }
};

VELMORA_GUILESS_TEST_MAIN(TestSmartCut)
#include "test_smart_cut.moc"
