// What a finished export must hold: audio or video, the length of the clip, and where a plan knows
// them, its video's frames.
#include "qtest_main.h"
#include "range_check.h"
#include "result_check.h"

#include <QtTest>

using namespace velmora;

namespace {

// Builds by hand what probing a result would report, so the checks run without a media file and
// the path need not exist. The number of streams so far is read before the new one is added, which
// numbers them 0, 1, 2. The cover flag applies to video streams alone.
MediaInfo result_of(double duration, const QStringList& kinds, bool cover = false) {
    MediaInfo info;
    info.path = QStringLiteral("/out/.velmora-x.mp4");
    info.duration = duration;
    for (const QString& kind : kinds)
        info.streams.push_back(
            {int(info.streams.size()), kind, QStringLiteral("codec"), cover && kind == "video", std::nullopt});
    return info;
}

} // namespace

// The checks on both sides of an export, tested on plain values: the range before it starts, the
// length to expect from it, and then the finished file's streams, length and video packets. No
// ffmpeg runs here. In the tables an empty text means that there is no problem, and a negative
// length means that it is unknown.
class TestResultCheck : public QObject {
    Q_OBJECT

private slots:
    void expects_the_part_of_the_range_inside_the_file_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("file");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("early");
        QTest::newRow("re-encode inside the file") << 2.0 << 7.0 << 10.0 << false << 5.0 << 0.0;
        // The nearest keyframe may lie anywhere from the file's start up to 2.0, so the whole 2.0
        // s before the start are allowed on top of the 5.0 asked for.
        QTest::newRow("lossless may begin at any keyframe before its start")
            << 2.0 << 7.0 << 10.0 << true << 5.0 << 2.0;
        // Only what the file has can be expected: it ends at 10.0, so 10.0 - 4.0 leaves 6.0.
        QTest::newRow("end past the end of the file") << 4.0 << 30.0 << 10.0 << false << 6.0 << 0.0;
        // The part before the file's start does not count, so 1.0 s is left. From there no earlier
        // keyframe can exist, and the allowance is 0 even for a lossless cut.
        QTest::newRow("negative start") << -5.0 << 1.0 << 3.0 << true << 1.0 << 0.0;
        // A file length of 0 stands for unknown. No length can be expected then, which the -1
        // stands for.
        QTest::newRow("length unknown") << 0.0 << 5.0 << 0.0 << false << -1.0 << 0.0;
    }

    void expects_the_part_of_the_range_inside_the_file() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, file);
        QFETCH(bool, lossless);
        QFETCH(double, seconds);
        QFETCH(double, early);
        const ExpectedOutput expected = expected_output(start, end, file, lossless);
        // The column holds plain doubles, so -1 is turned into an empty optional before comparing.
        QCOMPARE(expected.seconds, seconds < 0 ? std::nullopt : std::optional(seconds));
        QCOMPARE(expected.may_begin_early, early);
    }

    // -1 for a range that is refused.
    void checks_the_range_before_the_export_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<double>("file");
        QTest::addColumn<double>("kept_end");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("inside the file") << 1.0 << 2.0 << 10.0 << 2.0 << "";
        // An end slightly past the file's is accepted and brought back to it: 10.0004 becomes
        // 10.0.
        QTest::newRow("end past the file's end") << 1.0 << 10.0004 << 10.0 << 10.0 << "";
        // Without a known length there is nothing to hold the end against, so 900.0 stays as
        // given.
        QTest::newRow("length unknown") << 5.0 << 900.0 << 0.0 << 900.0 << "";
        // Start and end are equal, so an empty range is refused as well.
        QTest::newRow("end before start") << 2.0 << 2.0 << 10.0 << -1.0 << "End time must be after start time.";
        QTest::newRow("start past the file's end")
            << 10.0 << 12.0 << 10.0 << -1.0 << "Start must be before the file ends at 00:10.000.";
        // Both faults are present at once. The start's is the one reported, so its test has to
        // come before the one that compares the two times.
        QTest::newRow("start past the file's end, end before it")
            << 12.0 << 11.0 << 10.0 << -1.0 << "Start must be before the file ends at 00:10.000.";
        QTest::newRow("start before the file's start")
            << -0.5 << 2.0 << 10.0 << -1.0 << "Start cannot be before the file's start.";
        QTest::newRow("start before the start, length unknown")
            << -5.0 << 1.0 << 0.0 << -1.0 << "Start cannot be before the file's start.";
        // Negative zero is not less than zero, so it must pass as the file's very start.
        QTest::newRow("start at the file's start") << -0.0 << 2.0 << 10.0 << 2.0 << "";
    }

    void checks_the_range_before_the_export() {
        QFETCH(double, start);
        QFETCH(double, end);
        QFETCH(double, file);
        QFETCH(double, kept_end);
        QFETCH(QString, refusal);
        const Result<std::pair<double, double>> range = checked_range(start, end, file);
        // Compared for accepted ranges too, whose error must be empty. The kept end is read only
        // after that and only if there is a range, so the -1 of the refused rows is not used.
        QCOMPARE(range.error(), refusal);
        if (range)
            QCOMPARE(range.value(), std::pair(start, kept_end));
    }

    void checks_the_result_data() {
        QTest::addColumn<double>("duration");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<bool>("cover");
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("early");
        QTest::addColumn<QString>("problem");
        const QStringList sound_and_picture{"video", "audio"};
        QTest::newRow("the clip") << 5.02 << sound_and_picture << false << 5.0 << 0.0 << "";
        // A result somewhat shorter than asked passes: 4.7 s for 5.0 is within the leeway, while
        // the 0.3 s further down is not.
        QTest::newRow("audio alone") << 4.7 << QStringList{"audio"} << false << 5.0 << 0.0 << "";
        QTest::newRow("a damaged source read on past its errors")
            << 120.08 << sound_and_picture << false << 120.0 << 0.0 << "";
        QTest::newRow("no streams") << 0.0 << QStringList{} << false << 5.0 << 0.0
                                    << "The result holds no audio or video.";
        QTest::newRow("subtitles only") << 5.0 << QStringList{"subtitle", "data"} << false << 5.0 << 0.0
                                        << "The result holds no audio or video.";
        // A cover picture is listed as a video stream, but it is a still image and must not count
        // as video.
        QTest::newRow("a cover picture only")
            << 5.0 << QStringList{"video"} << true << 5.0 << 0.0 << "The result holds no audio or video.";
        QTest::newRow("cut short") << 0.3 << sound_and_picture << false << 5.0 << 0.0
                                   << "The result is 0.3 s long, 5.0 s were asked for.";
        QTest::newRow("far too long") << 9.0 << sound_and_picture << false << 5.0 << 0.0
                                      << "The result is 9.0 s long, 5.0 s were asked for.";
        // 3.0 s asked for plus 5.3 s of early start allow 8.3 s, so 8.32 is within the leeway. The
        // 9.5 s of the next row are 1.2 s beyond that and are refused, with a message that names
        // the 3.0 asked for.
        QTest::newRow("lossless trim from the keyframe before its start")
            << 8.32 << sound_and_picture << false << 3.0 << 5.3 << "";
        QTest::newRow("longer than its start allows")
            << 9.5 << sound_and_picture << false << 3.0 << 5.3 << "The result is 9.5 s long, 3.0 s were asked for.";
        QTest::newRow("length unknown: streams alone count") << 0.0 << sound_and_picture << false << -1.0 << 0.0 << "";
    }

    void checks_the_result() {
        QFETCH(double, duration);
        QFETCH(QStringList, kinds);
        QFETCH(bool, cover);
        QFETCH(double, asked);
        QFETCH(double, early);
        QFETCH(QString, problem);
        const ExpectedOutput expected{asked < 0 ? std::nullopt : std::optional(asked), early};
        QCOMPARE(result_problem(result_of(duration, kinds, cover), expected).value_or(QString()), problem);
    }

    // ffprobe's listing of a result's video packets (pts,dts a row), fed in pieces of any size.
    void checks_the_video_packets_data() {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<QString>("problem");
        // The showing times jump about, as B-frames make them, while the decoding times rise by
        // 512 from row to row. Only the second column has to be in order.
        const QByteArray b_frames = "0,-1024\n2048,-512\n1024,0\n512,512\n1536,1024\n";
        QTest::newRow("B-frames, decoding before showing") << b_frames << qint64(5) << "";
        // Missing decoding times are skipped, and the ones that are known, 40 and 80, must still
        // rise.
        QTest::newRow("Matroska, some decoding times not stored")
            << QByteArray("0,N/A\n80,N/A\n40,40\n120,80\n") << qint64(4) << "";
        QTest::newRow("a frame missing") << b_frames << qint64(6)
                                         << "The result holds 5 frames of video, 6 were asked for.";
        QTest::newRow("a frame too many")
            << b_frames << qint64(4) << "The result holds more frames of video than the 4 asked for.";
        // The decoding time 0 comes twice, so equal neighbours are refused as well as falling
        // ones.
        QTest::newRow("decoding times doubled")
            << QByteArray("0,-40\n80,0\n40,0\n") << qint64(3) << "The result's video packets are out of order.";
        QTest::newRow("two frames shown at once") << QByteArray("0,-40\n40,0\n40,40\n") << qint64(3)
                                                  << "The result shows two frames of video at the same time.";
        // Unlike a decoding time, a showing time may not be missing: without it nobody could tell
        // whether two frames are shown at once.
        QTest::newRow("a frame without a time")
            << QByteArray("0,0\nN/A,40\n") << qint64(2) << "The result's video packets cannot be read.";
        QTest::newRow("not ffprobe's listing")
            << QByteArray("0,0\nframe,1\n") << qint64(2) << "The result's video packets cannot be read.";
        // A thousand digits without a comma or a line end. It must be reported although the row is
        // not completed.
        QTest::newRow("an endless row") << QByteArray(1000, '7') << qint64(2)
                                        << "The result's video packets cannot be read.";
    }

    void checks_the_video_packets() {
        QFETCH(QByteArray, listing);
        QFETCH(qint64, frames);
        QFETCH(QString, problem);
        // A process hands over its output in pieces cut anywhere. Single bytes split each row, 7
        // moves the cut from row to row, and the last size gives the whole listing at once. The
        // answer must be the same for all three.
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), listing.size()}) {
            VideoPacketCheck check(frames);
            // The last piece may be shorter, and asking for more than is left would reach past the
            // end: 43 bytes in sevens are six full pieces and one single byte.
            for (qsizetype at = 0; at < listing.size(); at += piece)
                check.feed(QByteArrayView(listing).sliced(at, std::min(piece, listing.size() - at)));
            // Asked only after the last piece, since missing frames cannot be known before the
            // listing is over.
            QCOMPARE(check.problem().value_or(QString()), problem);
        }
    }
};

VELMORA_GUILESS_TEST_MAIN(TestResultCheck)
#include "test_result_check.moc"
