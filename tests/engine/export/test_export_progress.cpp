// Reading ffmpeg's -progress output, and turning it into one progress and a time left.
#include "export_plan.h"
#include "export_progress.h"
#include "fuzz_checks.h"
#include "qtest_main.h"

#include <QtTest>

#include <cmath>
#include <vector>

using namespace velmora;

namespace {

// Checks ffmpeg's progress text from raw bytes to a time left, one stage at a time. ProgressParser
// turns bytes into blocks, which the helpers here flatten into a short string so that a table row
// can state them; PlanProgress weighs those blocks by the cost of each step into one fraction;
// TimeLeftEstimate divides the remaining work by a smoothed speed. Parser, progress and estimate
// keep state between calls, so the order in which a test feeds them is part of what it checks.
QString seconds_or_dash(const std::optional<double>& value) {
    // Ten significant digits keep 2.020136 whole but round 9223372036854.775807 to
    // 9.223372037e+12, so expected strings must be written in that form. The dash keeps an absent
    // value apart from a real 0.
    return value ? QString::number(*value, 'g', 10) : QStringLiteral("-");
}

// "at 2.020136, speed 32.9, end" for each block, joined by "; ".
QString described(const std::vector<ProgressBlock>& blocks) {
    QStringList parts;
    for (const ProgressBlock& block : blocks) {
        parts << QStringLiteral("at %1, speed %2%3")
                     .arg(seconds_or_dash(block.position), seconds_or_dash(block.speed),
                          block.end ? QStringLiteral(", end") : QString());
    }
    return parts.join(QStringLiteral("; "));
}

// Blocks written by ffmpeg 5.1.9 (Debian 12) with -progress pipe:1 -nostats.
const QByteArray VIDEO_START = "frame=1\nfps=0.00\nstream_0_0_q=0.0\nbitrate=N/A\ntotal_size=48\n"
                               "out_time_us=0\nout_time_ms=0\nout_time=00:00:00.000000\ndup_frames=0\n"
                               "drop_frames=0\nspeed=   0x\nprogress=continue\n";
// out_time_ms carries the same number as out_time_us, microseconds in both: 2020136 is 2.020136 s,
// as the clock text confirms. Read as milliseconds it would be a thousand times too long.
const QByteArray VIDEO_END = "frame=50\nfps=0.00\nstream_0_0_q=6.0\nbitrate= 151.8kbits/s\ntotal_size=38335\n"
                             "out_time_us=2020136\nout_time_ms=2020136\nout_time=00:00:02.020136\n"
                             "dup_frames=0\ndrop_frames=0\nspeed=32.9x\nprogress=end\n";
const QByteArray AUDIO_START = "bitrate= 732.5kbits/s\ntotal_size=2126\nout_time_us=23220\nout_time_ms=23220\n"
                               "out_time=00:00:00.023220\ndup_frames=0\ndrop_frames=0\nspeed=N/A\n"
                               "progress=continue\n";
const QByteArray COPY_END = "frame=208\nfps=0.00\nstream_0_0_q=-1.0\nbitrate= 391.3kbits/s\n"
                            "total_size=147369\nout_time_us=3012744\nout_time_ms=3012744\n"
                            "out_time=00:00:03.012744\ndup_frames=0\ndrop_frames=0\nspeed=1.69e+03x\n"
                            "progress=end\n";
const QByteArray SLOW_START = "out_time_us=78\nout_time_ms=78\nout_time=00:00:00.000078\nspeed=0.000589x\n"
                              "progress=continue\n";

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row. Column names must match the QFETCH names
// exactly.
class TestExportProgress : public QObject {
    Q_OBJECT

private slots:
    void reads_blocks_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("blocks");
        QTest::newRow("re-encode, first and last block")
            << VIDEO_START + VIDEO_END << "at 0, speed 0; at 2.020136, speed 32.9, end";
        QTest::newRow("audio, no speed yet") << AUDIO_START << "at 0.02322, speed -";
        QTest::newRow("stream copy, speed in exponent notation") << COPY_END << "at 3.012744, speed 1690, end";
        QTest::newRow("a slow start") << SLOW_START << "at 7.8e-05, speed 0.000589";
        QTest::newRow("nothing written yet")
            << QByteArray("out_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\nspeed=N/A\nprogress=continue\n")
            << "at -, speed -";
        // The number does not fit, so the position comes from the clock: 1 * 3600 + 2 * 60 + 3.5 =
        // 3723.5.
        QTest::newRow("out_time_us beyond 64 bits: the clock text stands in")
            << QByteArray("out_time_us=99999999999999999999\nout_time=01:02:03.500000\nprogress=continue\n")
            << "at 3723.5, speed -";
        QTest::newRow("largest out_time_us")
            << QByteArray("out_time_us=9223372036854775807\nprogress=continue\n") << "at 9.223372037e+12, speed -";
        // The result is 0 and not a dash: the time was readable, only negative.
        QTest::newRow("a time before the start counts as the start")
            << QByteArray("out_time_us=-46439\nout_time=-00:00:00.046439\nprogress=continue\n") << "at 0, speed -";
        QTest::newRow("missing lines") << QByteArray("progress=continue\nspeed=2x\nprogress=end\n")
                                       << "at -, speed -; at -, speed 2, end";
        // Negative and NaN speeds parse as numbers but must still count as absent, or they would
        // reach the time left.
        QTest::newRow("values of the wrong kind")
            << QByteArray("out_time_us=fast\nout_time=1:2\nspeed=-3x\nspeed=nanx\nprogress=continue\n")
            << "at -, speed -";
        // Only a progress= line completes a block, so the 0.36 s that follows the first block is
        // not reported yet.
        QTest::newRow("a block not yet ended")
            << VIDEO_START + QByteArray("frame=9\nout_time_us=360000\n") << "at 0, speed 0";
        QTest::newRow("line ends of CRLF")
            << QByteArray("out_time_us=500000\r\nspeed=1.5x\r\nprogress=end\r\n") << "at 0.5, speed 1.5, end";
        // Neither the start of the long line may pass for a speed nor its tail for a line of its
        // own, and the lines after it must still be read.
        QTest::newRow("a line longer than kept is skipped whole")
            << "speed=" + QByteArray(ProgressParser::MAX_LINE, '7') + "x\nout_time_us=1000000\nprogress=continue\n"
            << "at 1, speed -";
        QTest::newRow("lines without an equals sign")
            << QByteArray("garbage\n\n=\nprogress=continue\n") << "at -, speed -";
    }

    // However the pipe cuts the output into chunks, the same blocks come out.
    void reads_blocks() {
        QFETCH(QByteArray, output);
        QFETCH(QString, blocks);
        QCOMPARE(described(ProgressParser().feed(output)), blocks);
        ProgressParser bytewise;
        std::vector<ProgressBlock> pieces;
        // One byte per call puts a chunk boundary at every possible place, inside keys, numbers
        // and CRLF pairs, so the parser must carry unfinished lines and blocks over from call to
        // call.
        for (const char byte : output) {
            for (const ProgressBlock& block : bytewise.feed(QByteArrayView(&byte, 1)))
                pieces.push_back(block);
        }
        QCOMPARE(described(pieces), blocks);
        QVERIFY2(!fuzz::check_progress_output(output), "the fuzz check refuses a table row");
    }

    void progress_options_follow_the_program() {
        // The options go right after the program name, ahead of the inputs and outputs, and the
        // other arguments keep their order.
        QCOMPARE(with_progress_arguments({"ffmpeg", "-y", "-i", "in.mp4", "out.mp4"}),
                 (QStringList{"ffmpeg", "-progress", "pipe:1", "-nostats", "-y", "-i", "in.mp4", "out.mp4"}));
        QCOMPARE(with_progress_arguments({}), QStringList());
    }

    void weighs_steps_by_their_cost_data() {
        // Each step: the seconds it writes and its cost.
        QTest::addColumn<QList<double>>("steps");
        // Each update: step, position (negative: none), end; then the fraction expected.
        QTest::addColumn<QList<double>>("updates");
        // There is one fraction for each group of three updates.
        QTest::addColumn<QList<double>>("fractions");
        QTest::newRow("one step") << QList<double>{60, 60} << QList<double>{0, 0, 0, 0, 15, 0, 0, 30, 0, 0, 59.9, 1}
                                  << QList<double>{0, 0.25, 0.5, 1};
        // The costs add up to 10, so 4 s into the second step is (1 + 4) / 10 = 0.5. The last step
        // ends at 0.3 s of 1 and still counts in full.
        QTest::newRow("three steps") << QList<double>{1, 1, 8, 8, 1, 1}
                                     << QList<double>{0, 0.5, 0, 0, 1, 1, 1, 4, 0, 2, 0.3, 1}
                                     << QList<double>{0.05, 0.1, 0.5, 1};
        // Encoded ends around a long copy: the copy's many seconds move the bar little.
        QTest::newRow("encoded ends cost more than a copied middle")
            << QList<double>{1, 10, 8, 1, 1, 10} << QList<double>{0, 0.5, 0, 1, 4, 0, 1, 8, 1, 2, 0.5, 0}
            << QList<double>{5.0 / 21, 10.5 / 21, 11.0 / 21, 16.0 / 21};
        // 6 s written of an expected 4 is held at 1 instead of giving 1.5.
        QTest::newRow("a lossless trim writes more than the clip")
            << QList<double>{4, 4} << QList<double>{0, 6, 0, 0, 8, 1} << QList<double>{1, 1};
        // The position falling from 5 to 2 would give 0.2; the fraction stays at 0.5.
        QTest::newRow("never back, not even when a block has no time")
            << QList<double>{10, 10} << QList<double>{0, 5, 0, 0, -1, 0, 0, 2, 0} << QList<double>{0.5, 0.5, 0.5};
        // With a total cost of 0 there is nothing to divide by: the fraction waits at 0 until the
        // end block makes it 1.
        QTest::newRow("no length known") << QList<double>{0, 0} << QList<double>{0, 3, 0, 0, 3, 1}
                                         << QList<double>{0, 1};
    }

    void weighs_steps_by_their_cost() {
        QFETCH(QList<double>, steps);
        QFETCH(QList<double>, updates);
        QFETCH(QList<double>, fractions);
        std::vector<StepShare> shares;
        double total = 0;
        for (qsizetype i = 0; i + 1 < steps.size(); i += 2) {
            shares.push_back({steps[i], steps[i + 1]});
            total += steps[i + 1];
        }
        PlanProgress progress(shares);
        for (qsizetype i = 0; i < fractions.size(); ++i) {
            const auto step = static_cast<std::size_t>(updates[3 * i]);
            const double position = updates[3 * i + 1];
            // The speed is fixed at 2 so that the speed check below depends only on the step's
            // share.
            ProgressBlock block{position < 0 ? std::nullopt : std::optional(position), 2.0, updates[3 * i + 2] == 1};
            const ExportProgress now = progress.update(step, block);
            QVERIFY2(qAbs(now.fraction - fractions[i]) < 1e-9,
                     qPrintable(QStringLiteral("update %1: %2").arg(i).arg(now.fraction)));
            // Position and remaining are in units of cost, not seconds, and must add up to the
            // whole plan after every update, even where the position was held back or capped.
            QVERIFY(qAbs(now.position + now.remaining - total) < 1e-9);
            // ffmpeg's speed, in seconds written a second, as work done a second.
            const StepShare& share = shares[step];
            // A step of 8 s at cost 1 gives 2 * 1 / 8 = 0.25, one of 1 s at cost 10 gives 20. A
            // step without a length gives 0 instead of a division by zero.
            QCOMPARE(now.speed, std::optional<double>(share.seconds > 0 ? 2.0 * share.cost / share.seconds : 0.0));
        }
        // This holds even for rows whose last update stops short, such as the one at 16/21.
        QCOMPARE(progress.finished().fraction, 1.0);
    }

    // A frame-accurate cut's re-encoded frames weigh far more than as many copied ones.
    void encoding_costs_more_than_copying() {
        // Subtracting the cost of an empty copy leaves what one more copied second adds, without
        // the fixed part that the last check requires.
        QVERIFY(step_cost(1.0, true) > 50 * (step_cost(1.0, false) - step_cost(0.0, false)));
        QVERIFY(step_cost(60.0, false) < step_cost(1.0, true));
        QVERIFY(step_cost(0.0, false) > 0.0);
    }

    void time_left_counts_down_steadily() {
        TimeLeftEstimate estimate;
        QCOMPARE(estimate.update({0.0, 0.0, 60.0, std::nullopt}), std::optional<double>());
        // A speed of 0 gives no estimate, as dividing by it would give no finite time.
        QCOMPARE(estimate.update({0.0, 0.0, 60.0, 0.0}), std::optional<double>());
        // The first usable speed is taken as it is: 30 left at 2 a second is 15.
        QCOMPARE(estimate.update({0.5, 30.0, 30.0, 2.0}), std::optional<double>(15.0));
        // A speed that doubles at once moves the figure only part of the way.
        const double after_jump = *estimate.update({0.6, 36.0, 24.0, 4.0});
        // With 24 left, the old speed of 2 would give 12 and the new one of 4 gives 6; a smoothed
        // figure lies strictly between.
        QVERIFY2(after_jump < 12.0 && after_jump > 6.0, qPrintable(QString::number(after_jump)));
        // Without a speed the last one measured still counts.
        QVERIFY(estimate.update({0.7, 42.0, 18.0, std::nullopt}).has_value());
        // No work left means 0 whatever the speed, and not an absent value.
        QCOMPARE(*estimate.update({1.0, 60.0, 0.0, std::nullopt}), 0.0);
    }
};

VELMORA_GUILESS_TEST_MAIN(TestExportProgress)
#include "test_export_progress.moc"
