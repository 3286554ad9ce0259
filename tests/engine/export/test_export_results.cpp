// What the window's exports write, run through the export session and decoded: a re-encoded trim
// of sound in every format the window opens, sound taken from a video, the frames of a re-encoded
// picture against the ones the previews show, subtitles cut to the range, and a file whose header
// claims far more than it holds.
#include "export_session.h"
#include "frames.h"
#include "indexed_media.h"
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"

#include "config.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

using namespace velmora;
namespace fixtures = velmora::testing;

Q_DECLARE_METATYPE(velmora::ExportMode)

namespace {

const QSize BOX{160, 120};

// The export of start to end, as the window starts it, to its end.
ExportReport run_export(const ExportRequest& request) {
    ExportSession session;
    std::optional<ExportReport> report;
    QObject::connect(&session, &ExportSession::finished, [&](const ExportReport& finished) { report = finished; });
    QObject::connect(&session, &ExportSession::refused, [&](const ExportRefusal& refusal) {
        report = ExportReport{false, refusal.message, {}, {}};
    });
    if (const std::optional<ExportRefusal> refusal = session.start(request))
        return {false, refusal->message, {}, {}};
    if (!QTest::qWaitFor([&] { return report.has_value(); }, fixtures::PATIENCE_MS))
        return {false, QStringLiteral("the export did not end"), {}, {}};
    return *report;
}

ConvertPreset preset_named(const QString& name) {
    const auto found = std::ranges::find(CONVERT_PRESETS, name, &ConvertPreset::name);
    return found == CONVERT_PRESETS.end() ? ConvertPreset{} : *found;
}

// Copies the streams into another container.
QString remuxed(const QString& path, const QString& name) {
    const QString output = QFileInfo(path).dir().filePath(name);
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-y", "-i", path, "-c", "copy", output});
    return process.waitForFinished(fixtures::PATIENCE_MS) && process.exitCode() == 0 ? output : QString();
}

// What ffmpeg writes on its standard output; the files it names without a folder go into `folder`.
QByteArray ffmpeg_output(const QStringList& args, const QString& folder = {}) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-nostdin"} + args);
    if (!process.waitForFinished(fixtures::PATIENCE_MS) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// The counting video's number of the picture's middle pixel.
int frame_number(const RgbImage& image) {
    const qsizetype middle = (qsizetype(image.height / 2) * image.width + image.width / 2) * 3;
    const auto byte = [&](qsizetype at) { return int(static_cast<unsigned char>(image.pixels[at])); };
    return fixtures::counted_frame(byte(middle), byte(middle + 1), byte(middle + 2));
}

// The frame a preview command shows, as the window reads it; -1 when it shows none.
int previewed_frame(const QStringList& command) {
    const QByteArray output = ffmpeg_output(command.mid(1));
    const Result<RgbImage> picture = read_frame(output, BOX);
    return picture ? frame_number(picture.value()) : -1;
}

// The counting video's numbers of every frame of the file, in the order they are shown.
QList<int> counted_frames(const QString& path) {
    const QByteArray pixels = ffmpeg_output({"-i", path, "-map", "0:v:0", "-vf", "scale=1:1:flags=area,format=rgb24",
                                             "-vsync", "passthrough", "-f", "rawvideo", "-"});
    QList<int> frames;
    for (qsizetype at = 0; at + 2 < pixels.size(); at += 3) {
        const auto byte = [&](qsizetype i) { return int(static_cast<unsigned char>(pixels[at + i])); };
        frames << fixtures::counted_frame(byte(0), byte(1), byte(2));
    }
    return frames;
}

QList<int> frames_from(int first, int last) {
    QList<int> frames;
    for (int frame = first; frame <= last; ++frame)
        frames << frame;
    return frames;
}

// When the first video stream begins on the file's timeline.
double video_start(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "stream=start_time", "-of", "csv=p=0", path});
    probe.waitForFinished(fixtures::PATIENCE_MS);
    return probe.readAllStandardOutput().trimmed().toDouble();
}

// The first subtitle track as "text start-end" per cue, in seconds from `from` with two decimals.
QStringList cues_of(const QString& path, double from) {
    const QString text = QString::fromUtf8(ffmpeg_output({"-copyts", "-i", path, "-map", "0:s:0", "-f", "srt", "-"}));
    static const QRegularExpression cue(
        QStringLiteral(R"((\d+):(\d+):(\d+),(\d+) --> (\d+):(\d+):(\d+),(\d+)\r?\n([^\r\n]*))"));
    QStringList cues;
    for (const QRegularExpressionMatch& match : cue.globalMatch(text)) {
        const auto seconds = [&](int first) {
            return match.captured(first).toInt() * 3600 + match.captured(first + 1).toInt() * 60 +
                   match.captured(first + 2).toInt() + match.captured(first + 3).toInt() / 1000.0;
        };
        cues << QStringLiteral("%1 %2-%3")
                    .arg(match.captured(9))
                    .arg(seconds(1) - from, 0, 'f', 2)
                    .arg(seconds(5) - from, 0, 'f', 2);
    }
    return cues;
}

// Cue times may differ by the few milliseconds that the containers move a track by.
bool cues_match(const QStringList& written, const QStringList& expected) {
    static const QRegularExpression parts(QStringLiteral(R"(^(\S+) ([0-9.]+)-([0-9.]+)$)"));
    if (written.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < written.size(); ++i) {
        const QRegularExpressionMatch got = parts.match(written[i]);
        const QRegularExpressionMatch want = parts.match(expected[i]);
        if (!got.hasMatch() || !want.hasMatch() || got.captured(1) != want.captured(1) ||
            std::abs(got.captured(2).toDouble() - want.captured(2).toDouble()) > 0.06 ||
            std::abs(got.captured(3).toDouble() - want.captured(3).toDouble()) > 0.06)
            return false;
    }
    return true;
}

} // namespace

class TestExportResults : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    int _folders = 0;

    ExportRequest request_for(const QString& path, double start, double end, ExportMode mode,
                              const QString& preset = {}) {
        const QString folder = _dir.filePath(QStringLiteral("out-%1").arg(++_folders));
        QDir().mkpath(folder);
        return {probe_media(path), start, end, mode, preset_named(preset), folder, find_tools(), {}};
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // A re-encoded trim of a sound file keeps its format, so it is written with that format's own
    // codec and no picture: it decodes to the range, beeps where the source did, and holds nothing else.
    void a_reencoded_trim_of_sound_plays_in_every_format_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("codec");
        const QList<std::pair<const char*, const char*>> formats{
            {".aac", "aac"},   {".avi", "mp3"},    {".flv", "aac"},       {".m4a", "aac"},
            {".m4v", "aac"},   {".mkv", "aac"},    {".mov", "aac"},       {".mp3", "mp3"},
            {".mp4", "aac"},   {".ogg", "vorbis"}, {".wav", "pcm_s16le"}, {".wma", "wmav2"},
            {".wmv", "wmav2"}, {".flac", "flac"},  {".opus", "opus"},     {".webm", "opus"}};
        for (const auto& [extension, codec] : formats)
            QTest::newRow(extension) << extension << codec;
    }
    void a_reencoded_trim_of_sound_plays_in_every_format() {
        QFETCH(QString, extension);
        QFETCH(QString, codec);
        // ffprobe guesses the length of raw AAC from its first packets, two thirds of the truth here.
        const QString source = fixtures::make_sound(_dir.path(), "sound" + extension, 4.0);
        const ExportReport report = run_export(request_for(source, 0.5, 2.1, ExportMode::Reencode));
        QVERIFY2(report.success, qPrintable(report.message));
        const MediaInfo result = probe_media(report.saved_path);
        QCOMPARE(result.streams.size(), std::size_t(1));
        QCOMPARE(result.streams.front().codec, codec);
        const double seconds = fixtures::audio_seconds(report.saved_path);
        QVERIFY2(std::abs(seconds - 1.6) < 0.1, qPrintable(QString::number(seconds)));
        // The source beeps at 1 s and 2 s; a codec's own delay may move both a little.
        const std::vector<double> beeps = fixtures::beep_times(report.saved_path);
        QVERIFY2(beeps.size() == 2 && std::abs(beeps[0] - 0.5) < 0.1 && std::abs(beeps[1] - beeps[0] - 1.0) < 0.01,
                 qPrintable(QStringLiteral("%1 beeps, the first at %2").arg(beeps.size()).arg(beeps.at(0))));
    }

    // FFmpeg's own FLV has no index to seek by, not even to its start: a range from there is read
    // without seeking.
    void a_range_from_the_start_of_a_file_without_an_index_is_saved_data() {
        QTest::addColumn<ExportMode>("mode");
        QTest::addColumn<QString>("preset");
        QTest::newRow("lossless") << ExportMode::Lossless << "";
        QTest::newRow("re-encoded") << ExportMode::Reencode << "";
        QTest::newRow("MP3") << ExportMode::Convert << "MP3 (audio)";
    }
    void a_range_from_the_start_of_a_file_without_an_index_is_saved() {
        QFETCH(ExportMode, mode);
        QFETCH(QString, preset);
        const QString source = fixtures::make_small_clip(_dir.path(), "clip.flv", 2.0);
        const ExportReport report = run_export(request_for(source, 0.0, 1.5, mode, preset));
        QVERIFY2(report.success, qPrintable(report.message));
        QVERIFY(std::abs(fixtures::probed_duration(report.saved_path) - 1.5) < 0.2);
    }

    // Sound taken from a video neither encodes its picture, as ffmpeg's progress counts the frames
    // it writes, nor carries it along.
    void a_sound_conversion_of_a_video_leaves_the_picture_alone_data() {
        QTest::addColumn<QString>("preset");
        for (const ConvertPreset& preset : CONVERT_PRESETS) {
            if (!writes_video(preset))
                QTest::newRow(qPrintable(preset.name)) << preset.name;
        }
    }
    void a_sound_conversion_of_a_video_leaves_the_picture_alone() {
        QFETCH(QString, preset);
        const QString source = fixtures::make_mp4(_dir.path(), "film.mp4", 3.0);
        const ExportRequest request = request_for(source, 0.5, 2.5, ExportMode::Convert, preset);
        QStringList command = plan_export(request, 0.5, 2.5).steps.front().command;
        command.insert(1, QStringLiteral("-progress"));
        command.insert(2, QStringLiteral("pipe:1"));
        // A plan names the files it writes in the export's own folder.
        const QByteArray progress = ffmpeg_output(command.mid(1), request.output_dir);
        QVERIFY(progress.contains("progress=end"));
        static const QRegularExpression frames(QStringLiteral("^frame=([1-9][0-9]*)$"),
                                               QRegularExpression::MultilineOption);
        QVERIFY2(!frames.match(QString::fromUtf8(progress)).hasMatch(), progress.constData());
        const ExportReport report = run_export(request);
        QVERIFY2(report.success, qPrintable(report.message));
        QCOMPARE(fixtures::probed_codec_types(report.saved_path), QStringList{"audio"});
    }

    // A sound file's cover picture stays with it where the format holds one.
    void a_cover_stays_with_its_sound_data() {
        QTest::addColumn<ExportMode>("mode");
        QTest::addColumn<QString>("preset");
        QTest::newRow("re-encoded trim") << ExportMode::Reencode << "";
        QTest::newRow("MP3") << ExportMode::Convert << "MP3 (audio)";
        QTest::newRow("FLAC") << ExportMode::Convert << "FLAC (audio)";
    }
    void a_cover_stays_with_its_sound() {
        QFETCH(ExportMode, mode);
        QFETCH(QString, preset);
        const QString source = fixtures::make_mp3(_dir.path(), "covered.mp3", 3.0, true);
        const ExportReport report = run_export(request_for(source, 0.5, 2.5, mode, preset));
        QVERIFY2(report.success, qPrintable(report.message));
        const MediaInfo result = probe_media(report.saved_path);
        QCOMPARE(result.audio_tracks(), 1);
        QVERIFY(std::ranges::any_of(result.streams, [](const StreamInfo& stream) { return stream.attached_picture; }));
    }

    // The Start preview shows the first frame at or after Start, the End preview the last one
    // before End; a re-encoded export holds exactly those and every frame between, each once.
    void a_reencoded_picture_holds_the_frames_the_previews_show_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<ExportMode>("mode");
        QTest::addColumn<QString>("preset");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::newRow("trim between frames") << "counting.mp4" << ExportMode::Reencode << "" << 1.5 << 4.3;
        QTest::newRow("trim on frame starts") << "counting.mp4" << ExportMode::Reencode << "" << 1.52 << 4.32;
        QTest::newRow("trim a millisecond before frames")
            << "counting.mp4" << ExportMode::Reencode << "" << 1.519 << 4.319;
        QTest::newRow("trim of the whole") << "counting.mp4" << ExportMode::Reencode << "" << 0.0 << 6.0;
        QTest::newRow("trim of Matroska") << "counting.mkv" << ExportMode::Reencode << "" << 1.5 << 4.3;
        QTest::newRow("MP4") << "counting.mp4" << ExportMode::Convert << "MP4 (video)" << 1.5 << 4.3;
        QTest::newRow("MKV") << "counting.mp4" << ExportMode::Convert << "MKV (video)" << 1.5 << 4.3;
        QTest::newRow("WEBM") << "counting.mp4" << ExportMode::Convert << "WEBM (video)" << 1.5 << 4.3;
    }
    void a_reencoded_picture_holds_the_frames_the_previews_show() {
        QFETCH(QString, source);
        QFETCH(ExportMode, mode);
        QFETCH(QString, preset);
        QFETCH(double, start);
        QFETCH(double, end);
        QString path = fixtures::make_counting_video(_dir.path(), "counting.mp4", 6.0);
        if (source.endsWith(".mkv"))
            path = remuxed(path, source);
        const ExportRequest request = request_for(path, start, end, mode, preset);
        const Tools tools = find_tools();
        const int first = previewed_frame(build_frame_command(tools, path, start, BOX, Seek::Exact));
        const int last =
            previewed_frame(build_last_frame_command(tools, path, end, narrow_last_frame_window(request.media), BOX));
        QVERIFY(first >= 0 && last > first);
        const ExportReport report = run_export(request);
        QVERIFY2(report.success, qPrintable(report.message));
        QCOMPARE(counted_frames(report.saved_path), frames_from(first, last));
    }

    // Every export of a file with subtitles keeps the cues of the range, cut to it: one running
    // across End would otherwise make the result longer than the range, and its check fail it.
    void subtitles_are_cut_to_the_range_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<ExportMode>("mode");
        QTest::addColumn<QString>("preset");
        for (const char* source : {"cues.mkv", "cues.mp4"}) {
            const QString name = QString::fromLatin1(source);
            QTest::addRow("%s lossless", source) << name << ExportMode::Lossless << "";
            QTest::addRow("%s re-encoded", source) << name << ExportMode::Reencode << "";
            for (const char* preset : {"MP4 (video)", "MKV (video)", "WEBM (video)"})
                QTest::addRow("%s to %s", source, preset) << name << ExportMode::Convert << preset;
        }
    }
    void subtitles_are_cut_to_the_range() {
        QFETCH(QString, source);
        QFETCH(ExportMode, mode);
        QFETCH(QString, preset);
        const QString path = fixtures::make_subtitled(_dir.path(), source, 4.0,
                                                      "1\n00:00:00,400 --> 00:00:01,400\nBefore\n\n"
                                                      "2\n00:00:01,600 --> 00:00:02,200\nInside\n\n"
                                                      "3\n00:00:02,600 --> 00:00:03,500\nAcross\n\n"
                                                      "4\n00:00:03,600 --> 00:00:03,900\nAfter\n");
        const ExportReport report = run_export(request_for(path, 1.0, 3.0, mode, preset));
        QVERIFY2(report.success, qPrintable(report.message));
        // A re-encoded MP4 begins a few frames late, the encoder's delay, and the cues with it.
        const double picture_start = video_start(report.saved_path);
        const double length = fixtures::probed_duration(report.saved_path) - picture_start;
        QVERIFY2(std::abs(length - 2.0) < 0.1, qPrintable(QString::number(length)));
        const QStringList cues = cues_of(report.saved_path, picture_start);
        QStringList expected{"Before 0.00-0.40", "Inside 0.60-1.20", "Across 1.60-2.00"};
        // Matroska is read from the key frame's cluster on, after a cue that began before Start.
        if (source.endsWith(".mkv") && !cues.value(0).startsWith("Before "))
            expected.removeFirst();
        QVERIFY2(cues_match(cues, expected), qPrintable(cues.join(" | ")));
    }

    // The streams' length is believed over a header that claims ten hours, so the whole clip,
    // exported in any way, is what was asked for.
    void a_header_that_overstates_the_length_is_not_believed_data() {
        QTest::addColumn<ExportMode>("mode");
        QTest::addColumn<QString>("preset");
        QTest::newRow("lossless") << ExportMode::Lossless << "";
        QTest::newRow("re-encoded") << ExportMode::Reencode << "";
        QTest::newRow("MP4") << ExportMode::Convert << "MP4 (video)";
    }
    void a_header_that_overstates_the_length_is_not_believed() {
        QFETCH(ExportMode, mode);
        QFETCH(QString, preset);
        const QString path = fixtures::make_overstated_mp4(_dir.path(), "long-header.mp4", 4.0, 36000.0);
        const ExportRequest request = request_for(path, 0.0, 4.0, mode, preset);
        QCOMPARE(request.media.duration, 4.0);
        // FFprobe 7 believes the streams itself, and then the header's claim is not heard of.
        QCOMPARE(request.media.header_duration.value_or(36000.0), 36000.0);
        const ExportReport report = run_export(request);
        QVERIFY2(report.success, qPrintable(report.message));
        QVERIFY(std::abs(fixtures::probed_duration(report.saved_path) - 4.0) < 0.1);
    }
};

VELMORA_GUILESS_TEST_MAIN(TestExportResults)
#include "test_export_results.moc"
