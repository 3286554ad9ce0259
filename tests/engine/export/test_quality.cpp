// The quality and size choices of conversions, each exported and read back: the height, the bit
// rate, the frame rate (a variable one staying variable), the quality steps and the GIF's size.
#include "environment.h"
#include "export_session.h"
#include "indexed_media.h"
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"

#include "config.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace velmora;
namespace fixtures = velmora::testing;

namespace {

// The extension is given with its dot and must be one in the table, since what the search finds is
// dereferenced without a test for the end.
const ConvertPreset& preset_named(const QString& extension) {
    return *std::ranges::find(CONVERT_PRESETS, extension, &ConvertPreset::extension);
}

// The first stream of the kind ("v", "a") and the file's bit rate, as ffprobe reports them.
QJsonObject probed(const QString& path, const QString& kind) {
    // Counting makes ffprobe decode the whole stream, so the number is of frames that really came
    // out, not one claimed by a header. ffprobe writes the count and the bit rate as JSON strings,
    // hence the detour through toString(), while width and height are plain numbers. If ffprobe
    // gives nothing, the values read as 0 and the comparisons fail.
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-select_streams", kind + ":0", "-count_frames", "-show_entries",
                 "stream=width,height,nb_read_frames:format=bit_rate", "-of", "json", path});
    probe.waitForFinished(fixtures::PATIENCE_MS);
    const QJsonObject report = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    QJsonObject stream = report["streams"].toArray().first().toObject();
    stream["file_bit_rate"] = report["format"].toObject()["bit_rate"].toString().toDouble();
    stream["frames"] = stream["nb_read_frames"].toString().toInt();
    return stream;
}

// One second of ffmpeg's own test picture, 25 frames of 1280x720. The exit code is not looked at:
// a file that could not be made shows when its conversion fails.
QString make_720p(const QString& dir) {
    const QString path = QDir(dir).filePath("wide.mp4");
    QProcess make;
    make.start(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=1", "-c:v",
                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
    make.waitForFinished(fixtures::PATIENCE_MS);
    return path;
}

} // namespace

// Each test fills a ConvertQuality, sends a source through converted() and measures the saved file
// with ffprobe or by its size, so a choice counts by its effect on the output. The exception is
// the test of the defaults, which compares argument lists and exports nothing. The indexed sources
// are made once in initTestCase() and shared by the tests after it.
class TestQuality : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    MediaInfo _indexed;
    MediaInfo _variable;
    // Numbers the output folders, so that two conversions of one source do not meet and push each
    // other to another name.
    int _folders = 0;

    // The file converted whole with these choices; empty when the export failed.
    QString converted(const MediaInfo& media, const QString& extension, const ConvertQuality& quality) {
        ExportRequest request;
        request.media = media;
        // The end is set to the file's length and the start is left at its default, which gives
        // the whole file.
        request.end = media.duration;
        request.mode = ExportMode::Convert;
        request.preset = preset_named(extension);
        request.quality = quality;
        request.output_dir = _dir.filePath(QStringLiteral("out-%1").arg(++_folders));
        request.tools = find_tools();
        ExportSession session;
        std::optional<ExportReport> report;
        // Connected before start(), so that an ending reported early is not missed.
        QObject::connect(&session, &ExportSession::finished, [&](const ExportReport& got) { report = got; });
        // start() returns a refusal, so a value here means that the export did not begin and that
        // waiting for a report would be in vain.
        if (session.start(request))
            return {};
        // qWaitFor keeps the event loop running, which the session's signals need. The order of
        // the two tests matters: after a timeout there is no report, and the second must not look
        // into it.
        if (!QTest::qWaitFor([&] { return report.has_value(); }, fixtures::PATIENCE_MS) || !report->success)
            return {};
        return report->saved_path;
    }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        fixtures::use_scratch_user_folders(_dir.path(), _dir.path());
        // Three seconds long, which the GIF test relies on when it counts frames.
        _indexed = probe_media(fixtures::make_indexed_media(_dir.path(), fixtures::IndexedKind::H264Closed, 3.0).path);
        _variable =
            probe_media(fixtures::make_indexed_media(_dir.path(), fixtures::IndexedKind::VariableRate, 6.0).path);
    }

    // The default of every format is the preset's own command, but for WebM's speed and the
    // GIF's palette.
    void the_defaults_are_the_presets() {
        for (const ConvertPreset& preset : CONVERT_PRESETS) {
            // The empty braces are a ConvertQuality with nothing chosen.
            const QStringList args = quality_arguments(preset, {});
            QStringList expected = preset.args;
            // Appended after the preset's own arguments, since QCOMPARE compares the lists in
            // order.
            if (preset.extension == ".webm")
                expected << "-row-mt"
                         << "1"
                         << "-deadline"
                         << "good"
                         << "-cpu-used"
                         << "4";
            // The GIF's arguments hold a filter chain, so only two parts are looked for: the
            // palette, and 15 frames a second at a width of 480, where -1 lets ffmpeg work out the
            // height from the shape.
            if (preset.extension == ".gif")
                QVERIFY2(args.join(u' ').contains("palettegen") && args.join(u' ').contains("fps=15,scale=480:-1"),
                         qPrintable(args.join(u' ')));
            else
                QCOMPARE(args, expected);
        }
    }

    void a_maximum_height_data() {
        QTest::addColumn<int>("max_height");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // 480 x 1280 / 720 is 853.33, and the width has to be even for the yuv420p picture, so 854
        // is expected.
        QTest::newRow("scaled down, shape kept") << 480 << 854 << 480;
        // The limit lies above the source's 720 lines, so the size stays as it is.
        QTest::newRow("never enlarged") << 1080 << 1280 << 720;
    }

    void a_maximum_height() {
        QFETCH(int, max_height);
        QFETCH(int, width);
        QFETCH(int, height);
        // Static, so the source is made in the first row and used again in the second. It cannot
        // be made any earlier, as it needs the test's folder.
        static const MediaInfo wide = probe_media(make_720p(_dir.path()));
        ConvertQuality quality;
        quality.max_height = max_height;
        const QString saved = converted(wide, ".mp4", quality);
        QVERIFY(!saved.isEmpty());
        const QJsonObject picture = probed(saved, "v");
        QCOMPARE(picture["width"].toInt(), width);
        QCOMPARE(picture["height"].toInt(), height);
    }

    void an_audio_bit_rate_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("kbps");
        QTest::newRow("MP3 at 96") << ".mp3" << 96;
        QTest::newRow("MP3 at 320") << ".mp3" << 320;
        QTest::newRow("AAC at 128") << ".aac" << 128;
    }

    void an_audio_bit_rate() {
        QFETCH(QString, extension);
        QFETCH(int, kbps);
        ConvertQuality quality;
        quality.audio_kbps = kbps;
        // A steady tone: ffprobe tells an AAC stream's length from its bit rate so far, which the
        // fixture's beeps between silences would throw off.
        static const MediaInfo tone = probe_media(fixtures::make_mp4(_dir.path(), "tone.mp4", 3.0));
        const QString saved = converted(tone, extension, quality);
        QVERIFY(!saved.isEmpty());
        // Bytes times 8, over 1000 and over the seconds, gives kilobits a second: 36000 bytes in 3
        // s make 96. The measure takes in the container and the encoder's padding, so 15 percent
        // is allowed, which for 96 means 81.6 to 110.4.
        const double measured = QFileInfo(saved).size() * 8.0 / 1000.0 / fixtures::probed_duration(saved);
        QVERIFY2(std::abs(measured - kbps) < kbps * 0.15, qPrintable(QString::number(measured)));
    }

    // 2 s at 25 frames a second, 2 s at 50, 2 s at 20: 190 frames, none added or dropped; a fixed
    // rate gives that rate.
    void the_frame_rate_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("frames");
        QTest::newRow("same as source, variable") << 0 << 190;
        // The source lasts 6 s, so 30 a second makes 180 frames. Some are repeated in the slow
        // parts and some dropped in the fast one.
        QTest::newRow("30 a second") << 30 << 180;
    }

    void the_frame_rate() {
        QFETCH(int, rate);
        QFETCH(int, frames);
        ConvertQuality quality;
        // A rate of 0 is the table's sign for no choice: the field keeps its default and the
        // source's own timing is expected.
        if (rate > 0)
            quality.frame_rate = rate;
        const QString saved = converted(_variable, ".mp4", quality);
        QVERIFY(!saved.isEmpty());
        // One frame more or less is accepted, since rounding at the end of the file can add or
        // take one.
        QVERIFY2(std::abs(probed(saved, "v")["frames"].toInt() - frames) <= 1,
                 qPrintable(QString::number(probed(saved, "v")["frames"].toInt())));
        // A count alone would not show that the timing survived. Frames 0 to 49 fill the first 2
        // s, so frame 60 is the tenth after them at 50 a second and belongs at 2.2 s. Evenly
        // spaced at 25 a second it would come at 2.4 s.
        if (rate == 0) {
            const std::vector<fixtures::DecodedFrame> shown = fixtures::decode_frames(saved);
            QCOMPARE(shown.size(), std::size_t(190));
            QCOMPARE(shown[60].index, 60);
            QVERIFY(std::abs(shown[60].time - (2.0 + 10.0 / 50.0)) < 0.002);
        }
    }

    // Each step down is a smaller file.
    void the_quality_steps() {
        qint64 previous = 0;
        // The order runs from the smallest file to the largest, because each size is compared with
        // the one before it. Starting from 0, the first step need only give a file that is not
        // empty.
        for (const VideoQuality step : {VideoQuality::Small, VideoQuality::High, VideoQuality::Source}) {
            ConvertQuality quality;
            quality.video = step;
            const QString saved = converted(_indexed, ".mp4", quality);
            QVERIFY(!saved.isEmpty());
            const qint64 size = QFileInfo(saved).size();
            QVERIFY2(size > previous, qPrintable(video_quality_name(step)));
            previous = size;
        }
    }

    void a_gif_of_its_size() {
        ConvertQuality quality;
        quality.gif_width = 160;
        quality.gif_fps = 10;
        const QString saved = converted(_indexed, ".gif", quality);
        QVERIFY(!saved.isEmpty());
        const QJsonObject picture = probed(saved, "v");
        QCOMPARE(picture["width"].toInt(), 160);
        // The source's shape is 4:3, so a width of 160 gives a height of 120.
        QCOMPARE(picture["height"].toInt(), 120);
        // 3 s at 10 frames a second make 30, with one frame of leeway for rounding at the end.
        QVERIFY2(std::abs(picture["frames"].toInt() - 30) <= 1, qPrintable(QString::number(picture["frames"].toInt())));
    }
};

VELMORA_GUILESS_TEST_MAIN(TestQuality)
#include "test_quality.moc"
