// Frame steps and snapping in the real window. Stepping keeps the frames of each stretch between
// keyframes that a preview decoded, so a step inside it runs no ffmpeg, and reads the next stretch
// ahead; the counting video (a keyframe every two seconds) tells each frame's number by its colour.
// Drags, strip presses and typed times land on frames, at usual rates and at a variable one.
#include "gui_fixture.h"

#include "frame_preview.h"
#include "frame_steps.h"
#include "frame_store.h"
#include "media_fixtures.h"
#include "preview_feed.h"
#include "qtest_main.h"
#include "seconds_slider.h"
#include "timeline_strip.h"
#include "viewer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace velmora;
using namespace velmora::testing;

namespace {

int frame_of(const QImage& picture) {
    const QColor colour = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    return counted_frame(colour.red(), colour.green(), colour.blue());
}

int frame_of(const QColor& colour) {
    return counted_frame(colour.red(), colour.green(), colour.blue());
}

// Whether the time code is the one the fields write for one of the frames.
bool on_a_frame(const QString& time_code, const QList<double>& frames) {
    const double seconds = parse_time(time_code);
    return std::any_of(frames.begin(), frames.end(),
                       [seconds](double frame) { return std::abs(field_time_of_frame(frame) - seconds) < 1e-9; });
}

} // namespace

class TestStepping : public GuiFixture {
    Q_OBJECT

    FrameStore* store() const { return find<FrameStore>("frame_store"); }
    QString time_under(const QString& preview) const {
        return find<FramePreview>(preview)->findChild<QLabel*>()->text();
    }
    // The colour in the middle of the preview as it is now, without waiting for anything.
    int frame_shown(const QString& preview) {
        auto* shown = find<FramePreview>(preview);
        const QSize box = shown->picture_box();
        return frame_of(shown->grab().toImage().pixelColor(box.width() / 2, box.height() / 2));
    }
    // A preview hands its stretch to the store once its frame is in, and a viewer that grew has
    // the previews fetch their frames anew: the store has settled once neither is under way.
    void wait_for_store() {
        QTRY_VERIFY_WITH_TIMEOUT(!store()->busy() && !find<PreviewFeed>("start_feed")->busy() &&
                                     !find<PreviewFeed>("end_feed")->busy(),
                                 PATIENCE_MS);
    }

private slots:
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // The first exact frame reads its stretch; the next steps inside it show at once, with no
    // ffmpeg run, and each is the frame of its time, in the small preview and the viewer alike.
    void steps_inside_a_read_stretch_run_nothing() {
        load(make_counting_video(media_dir()));
        wait_for_keyframes();
        type_into("start_entry", "1");
        QCOMPARE(frame_of(preview_colour("start_preview", "00:01.000")), 25);
        wait_for_store();
        QVERIFY(store()->stretches() >= 1);
        QSignalSpy runs(find<PreviewFeed>("start_feed"), &PreviewFeed::requested);
        for (int frame = 26; frame <= 30; ++frame) {
            press_widget(find<QPushButton>("start_frame_forward"));
            QCOMPARE(time_under("start_preview"), format_time(frame / 25.0));
            QCOMPARE(frame_shown("start_preview"), frame);
            QCOMPARE(frame_of(find<Viewer>("viewer")->shown()), frame);
        }
        for (int frame = 29; frame >= 24; --frame) {
            press_widget(find<QPushButton>("start_frame_back"));
            QCOMPARE(frame_shown("start_preview"), frame);
        }
        QCOMPARE(runs.size(), 0);
        QVERIFY(store()->bytes() <= FrameStore::BUDGET_BYTES);
    }

    // Past the stretch's middle the next one is read ahead, so the step across the keyframe is
    // at once too; End shows the last frame before it from the same frames.
    void the_next_stretch_is_read_ahead() {
        load(make_counting_video(media_dir()));
        wait_for_keyframes();
        type_into("start_entry", "1.92");
        QCOMPARE(frame_of(preview_colour("start_preview", "00:01.920")), 48);
        wait_for_store();
        press_widget(find<QPushButton>("start_frame_forward"));
        wait_for_store();
        QCOMPARE(store()->stretches(), 2);
        QSignalSpy start_runs(find<PreviewFeed>("start_feed"), &PreviewFeed::requested);
        QSignalSpy end_runs(find<PreviewFeed>("end_feed"), &PreviewFeed::requested);
        for (int frame = 50; frame <= 52; ++frame) {
            press_widget(find<QPushButton>("start_frame_forward"));
            QCOMPARE(frame_shown("start_preview"), frame);
        }
        type_into("end_entry", "3");
        find<QLineEdit>("start_entry")->setFocus();
        QCOMPARE(time_under("end_preview"), QStringLiteral("00:03.000"));
        QCOMPARE(frame_shown("end_preview"), 74);
        press_widget(find<QPushButton>("end_frame_back"));
        QCOMPARE(frame_shown("end_preview"), 73);
        QCOMPARE(start_runs.size() + end_runs.size(), 0);
    }

    // In a stretch not read yet the frame comes from ffmpeg at once, and the stretch is read after
    // it, so that the next steps there run nothing.
    void a_place_in_an_unread_stretch_shows_its_frame_then_reads_it() {
        load(make_counting_video(media_dir()));
        wait_for_keyframes();
        type_into("start_entry", "3");
        QCOMPARE(frame_of(preview_colour("start_preview", "00:03.000")), 75);
        type_into("start_entry", "0.6");
        QCOMPARE(frame_of(preview_colour("start_preview", "00:00.600")), 15);
        wait_for_store();
        QCOMPARE(store()->stretches(), 2);
        QSignalSpy runs(find<PreviewFeed>("start_feed"), &PreviewFeed::requested);
        press_widget(find<QPushButton>("start_frame_back"));
        QCOMPARE(frame_shown("start_preview"), 14);
        QCOMPARE(runs.size(), 0);
    }

    // Drags, presses on the strip and typed times land on the video's frames, whose times come
    // from the keyframe listing once it is read; for variable-rate video the rate's grid would miss.
    void places_land_on_frames_data() {
        QTest::addColumn<QString>("rate");
        QTest::newRow("23.976 fps") << "24000/1001";
        QTest::newRow("25 fps") << "25";
        QTest::newRow("29.97 fps") << "30000/1001";
        QTest::newRow("30 fps") << "30";
        QTest::newRow("60 fps") << "60";
        QTest::newRow("variable rate") << "";
    }

    void places_land_on_frames() {
        QFETCH(QString, rate);
        const QString video =
            rate.isEmpty() ? make_variable_rate_video(media_dir()) : make_rate_video(media_dir(), "rate.mp4", rate);
        const QList<double> frames = probed_frame_times(video);
        load(video);
        wait_for_keyframes();
        for (const double fraction : {0.37, 0.61, 0.83}) {
            drag_slider("start_slider", 0.0, fraction);
            QVERIFY2(on_a_frame(text_of("start_entry"), frames), qPrintable(text_of("start_entry")));
        }
        auto* strip = find<TimelineStrip>("timeline");
        const QRect axis = strip->contentsRect();
        QTest::mouseClick(strip, Qt::LeftButton, Qt::NoModifier, QPoint(axis.left() + axis.width() * 7 / 10, 10));
        QVERIFY2(on_a_frame(text_of("end_entry"), frames) || on_a_frame(text_of("start_entry"), frames),
                 qPrintable(text_of("end_entry")));
        for (const QString& typed : {QStringLiteral("0.777"), QStringLiteral("1.2345"), QStringLiteral("00:01.519")}) {
            type_into("start_entry", typed);
            find<QLineEdit>("end_entry")->setFocus();
            QVERIFY2(on_a_frame(text_of("start_entry"), frames), qPrintable(typed + " → " + text_of("start_entry")));
            QVERIFY(std::abs(parse_time(text_of("start_entry")) - parse_time(typed)) < 0.07);
        }
    }
};

VELMORA_TEST_MAIN(TestStepping)
#include "test_stepping.moc"
