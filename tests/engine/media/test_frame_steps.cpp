#include "frame_steps.h"
#include "qtest_main.h"

#include <QtTest>

#include <cmath>
#include <vector>

using namespace velmora;

namespace {

constexpr double NTSC = 30000.0 / 1001.0;

// The frame that a cut from `seconds` begins with: the first frame that starts there or later.
// ffmpeg compares in microseconds, so a start within a rounding error of `seconds` is there.
int first_frame_from(double seconds, double rate) {
    int frame = 0;
    while (frame / rate < seconds - 1e-9)
        ++frame;
    return frame;
}

} // namespace

class TestFrameSteps : public QObject {
    Q_OBJECT

private slots:
    void steps_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("stepped");
        QTest::newRow("25 fps: one on") << 1.0 << 25.0 << 1 << 1.04;
        QTest::newRow("25 fps: one back") << 1.04 << 25.0 << -1 << 1.0;
        QTest::newRow("25 fps: from between frames to the frame after the next") << 1.01 << 25.0 << 1 << 1.08;
        QTest::newRow("25 fps: back from between frames") << 1.01 << 25.0 << -1 << 1.0;
        QTest::newRow("NTSC: the first step") << 0.0 << NTSC << 1 << 0.033;
        QTest::newRow("NTSC: from a written frame start") << 0.033 << NTSC << 1 << 0.066;
        QTest::newRow("NTSC: back to it") << 0.066 << NTSC << -1 << 0.033;
        QTest::newRow("NTSC: from an hour, not a frame start") << 3600.0 << NTSC << 1 << 3600.063;
        QTest::newRow("10 ms steps") << 2.5 << 100.0 << 1 << 2.51;
        QTest::newRow("10 ms steps from between") << 2.505 << 100.0 << -1 << 2.5;
        QTest::newRow("a frame a millisecond") << 0.007 << 1000.0 << 1 << 0.008;
        QTest::newRow("back past the start") << 0.0 << 25.0 << -1 << -0.04;
    }

    void steps() {
        QFETCH(double, seconds);
        QFETCH(double, rate);
        QFETCH(int, frames);
        QFETCH(double, stepped);
        QCOMPARE(step_frames(seconds, rate, frames), stepped);
    }

    // Step after step, the written times select one frame after another, and stepping back
    // retraces them, whatever the rate.
    void steps_walk_the_frames_data() {
        QTest::addColumn<double>("rate");
        QTest::newRow("25 fps") << 25.0;
        QTest::newRow("NTSC") << NTSC;
        QTest::newRow("film") << 24000.0 / 1001.0;
        QTest::newRow("59.94 fps") << 60000.0 / 1001.0;
        QTest::newRow("odd") << 7.3;
    }

    void steps_walk_the_frames() {
        QFETCH(double, rate);
        QList<double> times{0.0};
        for (int frame = 1; frame <= 500; ++frame) {
            times << step_frames(times.last(), rate, 1);
            QCOMPARE(first_frame_from(times.last(), rate), frame);
            QCOMPARE(std::round(times.last() * 1000.0) / 1000.0, times.last());
        }
        for (int frame = 499; frame >= 0; --frame)
            QCOMPARE(step_frames(times[frame + 1], rate, -1), times[frame]);
    }

    // A place anywhere lands on the field time of the nearest frame, and that field time selects
    // the frame: a cut from it begins with the frame, and snapping it again changes nothing.
    void snaps_to_the_nearest_frame_data() {
        QTest::addColumn<double>("rate");
        QTest::newRow("23.976 fps") << 24000.0 / 1001.0;
        QTest::newRow("25 fps") << 25.0;
        QTest::newRow("29.97 fps") << NTSC;
        QTest::newRow("30 fps") << 30.0;
        QTest::newRow("60 fps") << 60.0;
    }

    void snaps_to_the_nearest_frame() {
        QFETCH(double, rate);
        const FrameGrid grid(rate);
        for (double place = 0.0; place < 40.0; place += 0.0137) {
            const double snapped = grid.snap(place);
            const int nearest = int(std::lround(place * rate));
            QCOMPARE(first_frame_from(snapped, rate), nearest);
            QCOMPARE(grid.snap(snapped), snapped);
            QCOMPARE(std::round(snapped * 1000.0) / 1000.0, snapped);
        }
        // At 30 fps 35.654 lies nearest the frame that starts at 35.6667, whose field time is 35.666.
        if (rate == 30.0)
            QCOMPARE(grid.snap(35.654), 35.666);
    }

    // A time typed halfway between two frames lands on the later one, the frame a cut from it
    // begins with, whether the grid of the rate or the frame times ffprobe listed (in whole
    // microseconds) decide: which of the two is known when the field is left must not matter.
    void halfway_between_frames_lands_on_the_later_data() {
        QTest::addColumn<double>("rate");
        QTest::newRow("25 fps") << 25.0;
        QTest::newRow("50 fps") << 50.0;
        QTest::newRow("100 fps") << 100.0;
    }

    void halfway_between_frames_lands_on_the_later() {
        QFETCH(double, rate);
        std::vector<double> listed;
        for (int frame = 0; frame <= int(60 * rate); ++frame)
            listed.push_back(QString::number(frame / rate, 'f', 6).toDouble());
        const FrameGrid grid(rate);
        const FrameGrid frame_times(rate, listed);
        const int half_frame_ms = int(std::lround(500.0 / rate));
        for (int frame = 0; frame < int(59 * rate); ++frame) {
            const double typed = (std::lround(frame * 1000.0 / rate) + half_frame_ms) / 1000.0;
            const double later = field_time_of_frame((frame + 1) / rate);
            QCOMPARE(grid.snap(typed), later);
            QCOMPARE(frame_times.snap(typed), later);
        }
    }

    // Variable-rate video snaps and steps over the times of its own frames, in whatever order
    // they were listed (decoding order).
    void variable_rate_uses_the_frame_times() {
        const FrameGrid grid(25.0, {0.0, 0.1, 0.04, 0.5, 0.52, 1.0, 0.5000001});
        QCOMPARE(grid.snap(0.019), 0.0);
        QCOMPARE(grid.snap(0.29), 0.1);
        QCOMPARE(grid.snap(0.3), 0.5);
        QCOMPARE(grid.snap(0.31), 0.5);
        QCOMPARE(grid.snap(0.515), 0.52);
        QCOMPARE(grid.snap(7.0), 1.0);
        QCOMPARE(grid.step(0.1, 1), 0.5);
        QCOMPARE(grid.step(0.5, 1), 0.52);
        QCOMPARE(grid.step(0.52, -2), 0.1);
        QCOMPARE(grid.step(0.3, -1), 0.1);
        QCOMPARE(grid.step(0.0, -1), 0.0);
        QCOMPARE(grid.frame_start_from(0.519), 0.52);
        const FrameGrid odd(25.0, {1.0 / 3.0, 2.0 / 3.0});
        QCOMPARE(odd.snap(0.6), 0.666);
        QCOMPARE(odd.frame_start_from(0.666), 2.0 / 3.0);
    }

    void stepping_rate_data() {
        QTest::addColumn<QVariant>("video_codec");
        QTest::addColumn<QVariant>("frame_rate");
        QTest::addColumn<double>("rate");
        QTest::newRow("video: its frames") << QVariant("h264") << QVariant(NTSC) << NTSC;
        QTest::newRow("sound: 10 ms") << QVariant() << QVariant() << 100.0;
        QTest::newRow("a cover picture: 10 ms") << QVariant("mjpeg") << QVariant() << 100.0;
    }

    void stepping_rate() {
        QFETCH(QVariant, video_codec);
        QFETCH(QVariant, frame_rate);
        MediaInfo info;
        info.audio_codec = QStringLiteral("aac");
        if (video_codec.isValid())
            info.video_codec = video_codec.toString();
        if (frame_rate.isValid())
            info.frame_rate = frame_rate.toDouble();
        QTEST(velmora::stepping_rate(info), "rate");
    }
};

VELMORA_GUILESS_TEST_MAIN(TestFrameSteps)
#include "test_frame_steps.moc"
