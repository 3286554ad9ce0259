// The previews of both ends and the timeline strip in the real window, with real media: the
// counting video tells each frame's number by its colour.
#include "gui_fixture.h"

#include "frame_preview.h"
#include "media_fixtures.h"
#include "qtest_main.h"
#include "seconds_slider.h"
#include "strip_feed.h"
#include "theme.h"
#include "timeline_strip.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace velmora;
using namespace velmora::testing;

namespace {

int frame_of(const QColor& colour) {
    return counted_frame(colour.red(), colour.green(), colour.blue());
}

bool is_red(const QColor& colour) {
    return colour.red() > 100 && colour.green() < 60 && colour.blue() < 60;
}

} // namespace

class TestPreviews : public GuiFixture {
    Q_OBJECT
private slots:
    void init() { open_window(); }
    void cleanup() { close_window(); }

    void previews_show_the_frames_at_the_typed_times_data();
    void previews_show_the_frames_at_the_typed_times();
    void after_a_drag_the_last_place_wins();
    void one_frame_steps_move_by_one_frame();
    void sound_shows_a_waveform_and_no_previews();
    void thumbnails_show_the_frames_of_their_places_data();
    void thumbnails_show_the_frames_of_their_places();
    void a_replaced_file_never_shows_its_thumbnails();
    void a_strip_seen_before_shows_at_once();
    void a_zoomed_strip_shows_the_frames_of_its_stretch();

private:
    SecondsSlider* slider(const QString& name) const { return find<SecondsSlider>(name); }
};

// Start shows the first frame from its time on, End the last one before its time: the frames a
// cut from Start to End begins and ends with. A typed time lands on the nearest frame once its
// field is left.
void TestPreviews::previews_show_the_frames_at_the_typed_times_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("shown_start");
    QTest::addColumn<QString>("shown_end");
    QTest::addColumn<int>("first_frame");
    QTest::addColumn<int>("last_frame");
    QTest::newRow("on frames") << "1"
                               << "2"
                               << "00:01.000"
                               << "00:02.000" << 25 << 49;
    QTest::newRow("between frames") << "1.03"
                                    << "2.01"
                                    << "00:01.040"
                                    << "00:02.000" << 26 << 49;
    QTest::newRow("far from a key frame") << "00:01.900"
                                          << "00:03.500"
                                          << "00:01.920"
                                          << "00:03.520" << 48 << 87;
    QTest::newRow("the whole file") << "0"
                                    << "4"
                                    << "00:00.000"
                                    << "00:04.000" << 0 << 99;
}

void TestPreviews::previews_show_the_frames_at_the_typed_times() {
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, shown_start);
    QFETCH(QString, shown_end);
    load(make_counting_video(media_dir()));
    set_range(start, end);
    find<QLineEdit>("start_entry")->setFocus();
    QCOMPARE(text_of("start_entry"), shown_start);
    QCOMPARE(text_of("end_entry"), shown_end);
    QTEST(frame_of(preview_colour("start_preview", shown_start)), "first_frame");
    QTEST(frame_of(preview_colour("end_preview", shown_end)), "last_frame");
}

// While the handle moves the previews follow with key frames; where it comes to rest, the
// exact frame for the last place shows, whatever was under way before.
void TestPreviews::after_a_drag_the_last_place_wins() {
    load(make_counting_video(media_dir()));
    drag_slider("start_slider", 0.0, 0.3);
    drag_slider("start_slider", 0.3, 0.8);
    drag_slider("start_slider", 0.8, 0.55);
    const QString start = text_of("start_entry");
    const int expected = int(std::ceil(parse_time(start) * 25.0 - 1e-6));
    QCOMPARE(frame_of(preview_colour("start_preview", start)), expected);
    QCOMPARE(find<FramePreview>("start_preview")->findChild<QLabel*>()->text(), start);
}

void TestPreviews::one_frame_steps_move_by_one_frame() {
    load(make_counting_video(media_dir()));
    type_into("start_entry", "1");
    press_widget(find<QPushButton>("start_frame_forward"));
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:01.040"));
    QCOMPARE(slider("start_slider")->seconds(), 1.04);
    QCOMPARE(frame_of(preview_colour("start_preview", "00:01.040")), 26);
    QTest::keyClick(find<QLineEdit>("start_entry"), Qt::Key_Up);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:01.080"));
    QCOMPARE(frame_of(preview_colour("start_preview", "00:01.080")), 27);
    press_widget(find<QPushButton>("end_frame_back"));
    QCOMPARE(text_of("end_entry"), QStringLiteral("00:03.960"));
    QCOMPARE(frame_of(preview_colour("end_preview", "00:03.960")), 98);
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: 00:02.880"));
}

// A file without pictures: no previews, a waveform, and the strip where a video's would be.
void TestPreviews::sound_shows_a_waveform_and_no_previews() {
    load(make_counting_video(media_dir()));
    wait_for_timeline();
    const QRect video_strip = find<TimelineStrip>("timeline")->geometry();
    load(make_burst_mp3(media_dir()));
    wait_for_timeline();
    auto* strip = find<TimelineStrip>("timeline");
    QVERIFY(strip->shows_waveform());
    QCOMPARE(strip->thumbnails_shown(), 0);
    QVERIFY(!find<FramePreview>("start_preview")->isVisible());
    QVERIFY(!find<FramePreview>("end_preview")->isVisible());
    QCOMPARE(strip->geometry(), video_strip);
    // The tone in the second second stands out from the silence around it.
    const QImage shot = strip->grab().toImage();
    const QRect axis = strip->contentsRect();
    const auto top_of_bar = [&](double fraction) {
        const int x = axis.left() + int(fraction * axis.width());
        int y = 0;
        while (y < shot.height() && shot.pixelColor(x, y) != ACCENT)
            ++y;
        return y;
    };
    QVERIFY2(top_of_bar(0.5) < axis.height() / 4, "no loud bar in the middle");
    QVERIFY2(top_of_bar(0.15) > axis.height() / 3, "a loud bar in the silence");
}

// Each place shows the first frame from the middle of its stretch of the file on; the counting
// video's colours tell the frames apart, so a thumbnail in another's place is seen. Where the
// picture has ended the place stays empty, and every place before it still shows its frame,
// whichever places ffmpeg was asked for together with it.
void TestPreviews::thumbnails_show_the_frames_of_their_places_data() {
    QTest::addColumn<double>("picture_seconds");
    QTest::newRow("picture to the end") << 4.0;
    // At this window's width the picture ends between two places that ffmpeg is asked for in one
    // run, with two, three or four runs for the strip.
    QTest::newRow("picture ends early") << 1.7;
}

void TestPreviews::thumbnails_show_the_frames_of_their_places() {
    QFETCH(double, picture_seconds);
    const double seconds = 4.0;
    load(make_counting_video(media_dir(), "counting.mp4", seconds, picture_seconds));
    const QList<QColor> colours = thumbnail_colours();
    QVERIFY2(colours.size() >= 12, "too few thumbnails for several in one run");
    int with_picture = 0;
    for (int i = 0; i < colours.size(); ++i) {
        const double at = (i + 0.5) * seconds / colours.size();
        const int frame = int(std::ceil(at * 25.0 - 1e-6));
        if (frame >= int(picture_seconds * 25.0))
            continue;
        ++with_picture;
        QVERIFY2(
            frame_of(colours[i]) == frame,
            qPrintable(QStringLiteral("place %1 shows frame %2, not %3").arg(i).arg(frame_of(colours[i])).arg(frame)));
    }
    QCOMPARE(find<TimelineStrip>("timeline")->thumbnails_shown(), with_picture);
}

// A reddish pixel of the first file's thumbnails; the second file is blue. The first file's strip
// takes more runs than the feed starts at once: the event handling that shows its first thumbnails
// starts the runs that waited, so the strip is still under way when the second file is dropped.
void TestPreviews::a_replaced_file_never_shows_its_thumbnails() {
    const QString first = make_tall_red_video(media_dir());
    const QString second = make_solid_video(media_dir(), "blue.mp4", "blue", 20.0);
    auto* feed = find<StripFeed>("strip_feed");
    auto* strip = find<TimelineStrip>("timeline");
    const auto red_in_strip = [strip] {
        const QImage shot = strip->grab().toImage();
        int red = 0;
        for (int x = 0; x < shot.width(); x += 2)
            red += is_red(shot.pixelColor(x, shot.height() / 2));
        return red;
    };
    QSignalSpy shown(feed, &StripFeed::thumbnail_shown);
    load(first);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), PATIENCE_MS);
    QVERIFY(red_in_strip() > 0);
    QVERIFY2(feed->busy(), "the first strip was done before the second file came");
    load(second);
    QCOMPARE(red_in_strip(), 0);
    int red_seen = 0;
    connect(feed, &StripFeed::thumbnail_shown, this, [&] { red_seen += red_in_strip(); });
    wait_for_timeline();
    QCOMPARE(red_seen, 0);
    QCOMPARE(strip->thumbnails_shown(), strip->thumbnail_count());
}

// Thumbnails are kept per file and strip size: back at a file, they are there without waiting.
void TestPreviews::a_strip_seen_before_shows_at_once() {
    const QString first = make_solid_video(media_dir(), "red.mp4", "red", 2.0);
    load(first);
    wait_for_timeline();
    auto* strip = find<TimelineStrip>("timeline");
    const int count = strip->thumbnails_shown();
    QVERIFY(count > 1);
    load(make_solid_video(media_dir(), "blue.mp4", "blue", 2.0));
    wait_for_timeline();
    load(first);
    QCOMPARE(strip->thumbnails_shown(), count);
    QVERIFY(!find<StripFeed>("strip_feed")->busy());
}

VELMORA_TEST_MAIN(TestPreviews)
#include "test_previews.moc"

// Zoomed in with +, the strip shows the stretch around its middle: each place the frame at the
// middle of its part of that stretch, read once for all of them, and the keyframe in it as a tick.
void TestPreviews::a_zoomed_strip_shows_the_frames_of_its_stretch() {
    load(make_counting_video(media_dir()));
    wait_for_keyframes();
    wait_for_timeline();
    auto* strip = find<TimelineStrip>("timeline");
    press_key(Qt::Key_Plus);
    // Twice as close, or as close as a frame every eight pixels allows.
    const double length = std::max(2.0, strip->contentsRect().width() / TimelineStrip::FRAME_PIXELS / 25.0);
    QCOMPARE(strip->view_length(), length);
    QCOMPARE(strip->view_start() + length / 2, 2.0);
    QVERIFY(find<QPushButton>("timeline_fit")->isEnabled());
    const QList<QColor> colours = thumbnail_colours();
    for (int i = 0; i < colours.size(); ++i) {
        const double at = strip->view_start() + (i + 0.5) * length / colours.size();
        const int frame = int(std::ceil(at * 25.0 - 1e-6));
        QVERIFY2(
            std::abs(frame_of(colours[i]) - frame) <= 1,
            qPrintable(QStringLiteral("place %1 shows frame %2, not %3").arg(i).arg(frame_of(colours[i])).arg(frame)));
    }
    QCOMPARE(strip->keyframe_ticks(), 1);
    press_widget(find<QPushButton>("timeline_fit"));
    QVERIFY(!strip->zoomed());
    QCOMPARE(strip->keyframe_ticks(), 2);
}
