// The strip and the previews on their own: what they draw from the pictures and peaks they get.
#include "frame_preview.h"
#include "qtest_main.h"
#include "theme.h"
#include "timeline_strip.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

#include <memory>

using namespace velmora;

namespace {

// A new QImage starts with undefined pixels, so the fill has to cover it before anything is drawn
// from it. The format has no alpha, so what a test later samples is this colour and no blend with
// the picture's own transparency.
QImage filled(QSize size, const QColor& colour) {
    QImage picture(size, QImage::Format_RGB888);
    picture.fill(colour);
    return picture;
}

// Compares each channel on its own and allows 8 of 255, so a red of 247 still passes for 255. That
// leaves room for rounding when pictures are scaled or painted. Alpha is not compared.
bool near(const QColor& seen, const QColor& wanted) {
    return qAbs(seen.red() - wanted.red()) <= 8 && qAbs(seen.green() - wanted.green()) <= 8 &&
           qAbs(seen.blue() - wanted.blue()) <= 8;
}

QString text(const QColor& colour) {
    return colour.name();
}

} // namespace

// The figures in these tests follow from the layout made in init(): 600 pixels of axis for 10
// seconds, so 60 pixels a second, starting 8 pixels from the widget's left edge. A change there
// shifts most expected numbers below.
class TestTimelineStrip : public QObject {
    Q_OBJECT

    std::unique_ptr<TimelineStrip> _strip;

    // Valid between init() and cleanup(), which create and destroy the strip around each test and
    // each data row.
    TimelineStrip& strip() { return *_strip; }

    // What the strip shows at this fraction of its time axis, halfway down or at a height.
    QColor colour_at(double fraction, double height = 0.5) {
        // Each call renders the widget anew, so a colour read after a setter shows that setter's
        // effect without waiting for a paint event.
        const QImage shot = strip().grab().toImage();
        const QRect area = strip().contentsRect();
        // Worked in logical pixels inside the margins: 0.05 of 600 gives x = 8 + 30 = 38. The
        // height runs over height - 1, so 1.0 still lands on the last row, whereas a fraction of
        // 1.0 would land one pixel right of the axis.
        const QPoint at(area.left() + int(fraction * area.width()), area.top() + int(height * (area.height() - 1)));
        // The grabbed image is in device pixels, so the logical point is scaled before the lookup.
        return shot.pixelColor(at * shot.devicePixelRatio());
    }

private slots:
    void init() {
        _strip = std::make_unique<TimelineStrip>(nullptr);
        _strip->setContentsMargins(8, 0, 8, 0);
        // 616 less the two margins of 8 leaves 600 pixels of axis.
        _strip->resize(616, 36);
        _strip->set_duration(10.0);
        _strip->set_range(0.0, 10.0);
        _strip->show();
        QVERIFY(QTest::qWaitForWindowExposed(_strip.get()));
    }

    void cleanup() { _strip.reset(); }

    // A thumbnail is as wide as the 36 pixels of height times the aspect: 64 for 16:9, and 600 /
    // 64 rounds down to 9; 48 for 4:3, and 600 / 48 gives 12. An aspect of 0 counts as 16:9. At
    // 100 the width would be 3600, yet one thumbnail must remain.
    void as_many_thumbnails_as_fit_data() {
        QTest::addColumn<double>("aspect");
        QTest::addColumn<int>("count");
        QTest::newRow("16:9, 64 wide") << 16.0 / 9.0 << 9;
        QTest::newRow("4:3, 48 wide") << 4.0 / 3.0 << 12;
        QTest::newRow("unknown: 16:9") << 0.0 << 9;
        QTest::newRow("a panorama wider than the strip: one") << 100.0 << 1;
    }

    void as_many_thumbnails_as_fit() {
        QFETCH(double, aspect);
        strip().set_picture_aspect(aspect);
        QTEST(strip().thumbnail_count(), "count");
        const QSize box = strip().thumbnail_box();
        const double ratio = strip().devicePixelRatioF();
        // The box is in device pixels, so the expected height is scaled by the ratio too.
        QCOMPARE(box.height(), int(36 * ratio));
        // In the panorama row the count is 1, so this also demands that the box be cut down to the
        // strip's width.
        QVERIFY(box.width() * strip().thumbnail_count() <= int(600 * ratio));
    }

    void a_new_size_asks_for_a_new_layout() {
        // The spy is made after init() has set the first size, so it counts the signals of this
        // resize alone. The new axis is 400 - 16 = 384 pixels, which holds exactly 6 thumbnails of
        // 64.
        QSignalSpy layouts(&strip(), &TimelineStrip::thumbnail_layout_changed);
        strip().resize(400, 36);
        QCOMPARE(layouts.size(), 1);
        QCOMPARE(strip().thumbnail_count(), 6);
    }

    // Thumbnails fill their places as they come, in any order; the range is bright, the rest dim.
    void thumbnails_arrive_and_the_range_stands_out() {
        strip().begin_thumbnails();
        QCOMPARE(strip().thumbnails_shown(), 0);
        const int count = strip().thumbnail_count();
        // The last place is filled first. With nine places over the axis, 0.97 falls in the last
        // of them and 0.05 in the first, which must still show the empty background.
        strip().set_thumbnail(count - 1, filled(strip().thumbnail_box(), Qt::blue));
        // One index past the end and one before the start: both must be ignored, so the count of
        // shown thumbnails stays at 1.
        strip().set_thumbnail(count, filled(strip().thumbnail_box(), Qt::green));
        strip().set_thumbnail(-1, filled(strip().thumbnail_box(), Qt::green));
        QCOMPARE(strip().thumbnails_shown(), 1);
        QVERIFY2(near(colour_at(0.05), SURFACE_ELEVATED), qPrintable(text(colour_at(0.05))));
        QVERIFY2(near(colour_at(0.97), Qt::blue), qPrintable(text(colour_at(0.97))));
        strip().set_thumbnail(0, filled(strip().thumbnail_box(), Qt::red));
        QVERIFY2(near(colour_at(0.05), Qt::red), qPrintable(text(colour_at(0.05))));

        // The first half now lies outside the range. Its red must be darkened but not gone, while
        // the blue at 0.97 is inside and keeps its full colour. The range starts at 5 of 10
        // seconds, so its edge is at 0.5.
        strip().set_range(5.0, 10.0);
        const QColor dimmed = colour_at(0.05);
        QVERIFY2(dimmed.red() < 100 && dimmed.red() > 0, qPrintable(text(dimmed)));
        QVERIFY2(near(colour_at(0.97), Qt::blue), qPrintable(text(colour_at(0.97))));
        QVERIFY2(near(colour_at(0.5, 0.9), ACCENT), "no edge at the range's start");
    }

    // Loud in the second half only: bars reach far from the middle there, not in the first half.
    void waveform_shows_the_peaks() {
        // Bars are sized by decibels: 0.02 is about -34 dB and 0.9 about -1 dB, some 0.43 and 0.98
        // of full height on the scale checked further down. The row at 0.15 is about 0.7 of the
        // way from the middle to the top, so the loud half reaches it and the quiet half does not.
        std::vector<float> peaks(200, 0.02f);
        std::fill(peaks.begin() + 100, peaks.end(), 0.9f);
        Waveform waveform;
        waveform.peaks = peaks;
        strip().set_waveform(waveform);
        QVERIFY(strip().shows_waveform());
        QVERIFY2(near(colour_at(0.25, 0.5), ACCENT), qPrintable(text(colour_at(0.25, 0.5))));
        QVERIFY2(near(colour_at(0.25, 0.15), SURFACE_ELEVATED), qPrintable(text(colour_at(0.25, 0.15))));
        QVERIFY2(near(colour_at(0.75, 0.15), ACCENT), qPrintable(text(colour_at(0.75, 0.15))));
        // Starting thumbnails takes the strip out of its waveform mode, even though no picture has
        // come yet.
        strip().begin_thumbnails();
        QVERIFY(!strip().shows_waveform());
        QVERIFY2(near(colour_at(0.75, 0.15), SURFACE_ELEVATED), "the waveform stayed");
    }

    // The axis runs from x = 8 to 608, so 308 is 300 / 600 of 10 seconds, which is 5. A press in a
    // margin is clamped to the nearer end instead of giving a time below 0 or above 10.
    void presses_give_times_on_the_axis_data() {
        QTest::addColumn<int>("x");
        QTest::addColumn<double>("seconds");
        QTest::newRow("the axis' start") << 8 << 0.0;
        QTest::newRow("its middle") << 308 << 5.0;
        QTest::newRow("its end") << 608 << 10.0;
        QTest::newRow("in the margin: the start") << 2 << 0.0;
        QTest::newRow("in the margin: the end") << 614 << 10.0;
    }

    void presses_give_times_on_the_axis() {
        QFETCH(int, x);
        QSignalSpy pressed(&strip(), &TimelineStrip::pressed_at);
        QSignalSpy dragged(&strip(), &TimelineStrip::dragged_to);
        QSignalSpy released(&strip(), &TimelineStrip::released);
        QTest::mousePress(&strip(), Qt::LeftButton, Qt::NoModifier, QPoint(x, 18));
        // The move must be reported once in each row, even in the one where the press was already
        // at 308.
        QTest::mouseMove(&strip(), QPoint(308, 18));
        QTest::mouseRelease(&strip(), Qt::LeftButton, Qt::NoModifier, QPoint(308, 18));
        QCOMPARE(pressed.size(), 1);
        QTEST(pressed.first().first().toDouble(), "seconds");
        QCOMPARE(dragged.size(), 1);
        QCOMPARE(dragged.first().first().toDouble(), 5.0);
        QCOMPARE(released.size(), 1);
    }

    // Ctrl+wheel zooms around the pointer, whose time stays under it; the zoom stops at a frame
    // every eight pixels and at the whole file; the wheel and a right-button drag pan.
    void zooms_around_the_pointer_and_pans() {
        // The closest zoom is counted in frames, so it depends on this rate.
        strip().set_frame_rate(25.0);
        QSignalSpy views(&strip(), &TimelineStrip::view_changed);
        // A notch is 120 units of angle. The event is delivered synchronously, so the view can be
        // checked straight after the call.
        const auto wheel = [&](int x, int notches, Qt::KeyboardModifiers modifiers) {
            QWheelEvent event(QPointF(x, 18), strip().mapToGlobal(QPointF(x, 18)), QPoint(), QPoint(0, 120 * notches),
                              Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&strip(), &event);
        };
        // x = 158 is a quarter of the way along the axis, so 2.5 seconds. Four notches in one
        // event shorten the view to 10 / 1.25^4 = 4.096 seconds and must be announced once, not
        // four times.
        wheel(158, 4, Qt::ControlModifier);
        QVERIFY(strip().zoomed());
        QCOMPARE(views.size(), 1);
        QVERIFY(qAbs(strip().view_length() - 10.0 / std::pow(1.25, 4)) < 1e-9);
        QSignalSpy pressed(&strip(), &TimelineStrip::pressed_at);
        // The same pixel must still stand for 2.5 seconds: the view now begins at 2.5 - 0.25 *
        // 4.096 = 1.476.
        QTest::mouseClick(&strip(), Qt::LeftButton, Qt::NoModifier, QPoint(158, 18));
        QVERIFY(qAbs(pressed.first().first().toDouble() - 2.5) < 1e-9);
        wheel(158, 100, Qt::ControlModifier);
        // 600 pixels at eight a frame: 75 frames of 25 fps.
        QCOMPARE(strip().view_length(), 3.0);
        wheel(158, -200, Qt::ControlModifier);
        QVERIFY(!strip().zoomed());
        QCOMPARE(strip().view_start(), 0.0);
        strip().set_view(4.0, 4.0);
        // One notch towards the user moves the view by a tenth of its length: 4.0 + 0.4.
        wheel(308, -1, Qt::NoModifier);
        QCOMPARE(strip().view_start(), 4.4);
        // Dragging 300 of 600 pixels to the left moves a 4-second view on by 2 seconds. From 4.4
        // that would be 6.4, but the view has to end within the 10 seconds, so it stops at 6.0 and
        // keeps its length.
        QTest::mousePress(&strip(), Qt::RightButton, Qt::NoModifier, QPoint(308, 18));
        QTest::mouseMove(&strip(), QPoint(8, 18));
        QTest::mouseRelease(&strip(), Qt::RightButton, Qt::NoModifier, QPoint(8, 18));
        QCOMPARE(strip().view_start(), 6.0);
        QCOMPARE(strip().view_length(), 4.0);
        strip().set_view(9.5, 4.0);
        QCOMPARE(strip().view_start(), 6.0);
        strip().fit();
        QCOMPARE(strip().view_length(), 10.0);
    }

    // The keyframes shown are those of the stretch shown, one tick a column, at every zoom.
    void keyframe_ticks_at_every_zoom() {
        // 1000 keyframes, 10 ms apart, share 600 columns in the full view, so several fall in the
        // same column and the ticks are capped at 600.
        std::vector<double> keyframes;
        for (int k = 0; k < 1000; ++k)
            keyframes.push_back(k * 0.01);
        strip().set_keyframes(keyframes);
        QCOMPARE(strip().keyframe_ticks(), 600);
        // At 100 frames a second the shortest view is 75 frames, 0.75 seconds, which the last step
        // below needs.
        strip().set_frame_rate(100.0);
        strip().set_view(2.0, 1.0);
        // Both ends count: 2.00 to 3.00 in steps of 0.01 is 101 keyframes, six pixels apart, so
        // none share a column. In the same way 2.00 to 2.75 gives 76.
        QCOMPARE(strip().keyframe_ticks(), 101);
        strip().set_view(2.0, 0.75);
        QCOMPARE(strip().keyframe_ticks(), 76);
    }

    // A zoomed waveform draws its own stretch; the levels are decibels, so peaks at -20 dB and a
    // mean of -40 dB both show, one inside the other.
    void zoomed_waveform_draws_its_stretch() {
        // The view covers 4 to 6 seconds and the waveform 5 to 6, so it fills the right half: 0.25
        // is 4.5 seconds, before the sound, and 0.75 is 5.5, inside it.
        strip().set_view(4.0, 2.0);
        Waveform waveform;
        waveform.start = 5.0;
        waveform.length = 1.0;
        waveform.peaks.assign(100, 0.1f);
        waveform.rms.assign(100, 0.01f);
        strip().set_waveform(waveform);
        QVERIFY2(near(colour_at(0.25, 0.5), SURFACE_ELEVATED), "drawn where the waveform has no sound");
        // The mean reaches a third of the way out from the middle and the peaks two thirds. The
        // rows at 0.5, 0.3 and 0.1 therefore meet the mean, the peaks beyond it and the bare
        // background.
        QVERIFY2(near(colour_at(0.75, 0.5), WAVEFORM_MEAN), qPrintable(text(colour_at(0.75, 0.5))));
        QVERIFY2(near(colour_at(0.75, 0.3), ACCENT), qPrintable(text(colour_at(0.75, 0.3))));
        QVERIFY2(near(colour_at(0.75, 0.1), SURFACE_ELEVATED), qPrintable(text(colour_at(0.75, 0.1))));
        // The scale runs from -60 dB at 0 to 0 dB at 1, so 0.01, which is -40 dB, lies at 20 / 60.
        QCOMPARE(level_on_scale(0.001f), 0.0f);
        QCOMPARE(level_on_scale(1.0f), 1.0f);
        QVERIFY(qAbs(level_on_scale(0.01f) - 1.0f / 3.0f) < 1e-6);
    }

    // The preview fits the picture in its area and keeps its size with or without one.
    void preview_shows_its_picture() {
        FramePreview preview(QStringLiteral("start_preview"), QStringLiteral("Frame at Start"), nullptr);
        preview.set_picture_height(72);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // Taken while the preview is empty, to be compared at the end, after a picture has come
        // and gone.
        const QSize size = preview.size();
        const double ratio = preview.devicePixelRatioF();
        QCOMPARE(preview.picture_box(), QSize(qRound(128 * ratio), qRound(72 * ratio)));
        QVERIFY(!preview.has_picture());
        // A 4:3 picture of 96 by 72 in a box 128 wide leaves 16 pixels free on either side, so x =
        // 64 shows the picture and x = 4 the background. It is made in device pixels, like the
        // box.
        preview.show_picture(filled(QSize(96, 72) * ratio, Qt::red), 75.25);
        QVERIFY(preview.has_picture());
        const QImage shot = preview.grab().toImage();
        QVERIFY2(near(shot.pixelColor(QPoint(64, 36) * shot.devicePixelRatio()), Qt::red), "no picture in the middle");
        QVERIFY2(near(shot.pixelColor(QPoint(4, 36) * shot.devicePixelRatio()), SURFACE_ELEVATED), "not fitted");
        QVERIFY(preview.findChild<QLabel*>()->text() == QStringLiteral("01:15.250"));
        preview.clear();
        QVERIFY(!preview.has_picture());
        QVERIFY(preview.findChild<QLabel*>()->text().isEmpty());
        QCOMPARE(preview.sizeHint(), size);
    }
};

// The test class is declared in this source file, so its moc output has to be included below.
VELMORA_TEST_MAIN(TestTimelineStrip)
#include "test_timeline_strip.moc"
