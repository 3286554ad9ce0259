// The range block on its own, fed MediaInfo records: fields, sliders, steps, the strip's presses
// and what it reports to the previews.
#include "frame_preview.h"
#include "observable_text.h"
#include "qtest_main.h"
#include "range_editor.h"
#include "seconds_slider.h"
#include "timeline_strip.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <memory>

using namespace velmora;

// QSignalSpy keeps signal arguments as QVariants. This declaration lets reports_of take a
// RangeHandle back out of one with value().
Q_DECLARE_METATYPE(velmora::RangeHandle)

namespace {

// About 29.97 frames a second, so a frame lasts 1001/30000 s, or 33.37 ms, which is no whole
// number of milliseconds.
constexpr double NTSC = 30000.0 / 1001.0;
// The editor's own rules are tested here, not its pictures: its tools cannot start.
const Tools NO_TOOLS{QStringLiteral("/no/such/ffmpeg"), QStringLiteral("/no/such/ffprobe")};

// Has a picture codec, a size and a rate, so the editor steps by frames. At the default 25 fps a
// step is 1/25 s, or 40 ms.
MediaInfo video(double duration, double frame_rate = 25.0) {
    MediaInfo info;
    info.path = QStringLiteral("clip.mp4");
    info.duration = duration;
    info.video_codec = QStringLiteral("h264");
    info.audio_codec = QStringLiteral("aac");
    info.width = 1280;
    info.height = 720;
    info.frame_rate = frame_rate;
    return info;
}

// Leaves the picture codec, the size and the frame rate as MediaInfo has them by default, which is
// how the editor knows a file without frames.
MediaInfo sound(double duration) {
    MediaInfo info;
    info.path = QStringLiteral("song.mp3");
    info.duration = duration;
    info.audio_codec = QStringLiteral("mp3");
    return info;
}

// One handle_moved signal, its fields in the order of the signal's arguments. While a handle is
// still on the move, settled is false.
struct Report {
    RangeHandle handle;
    double seconds;
    bool settled;
};

// Returns a snapshot in the order of emission. Later signals, or clearing the spy, leave it as it
// was, so a test can compare it with what the spy holds afterwards.
QList<Report> reports_of(const QSignalSpy& spy) {
    QList<Report> reports;
    for (const QList<QVariant>& call : spy)
        reports.append({call[0].value<RangeHandle>(), call[1].toDouble(), call[2].toBool()});
    return reports;
}

} // namespace

// Each test, and each row of a data-driven one, gets a new editor from init and drives it with
// mouse, key and wheel events. The results are read back from the fields, the sliders and the
// length label, or from a spy on handle_moved.
class TestRangeEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<RangeEditor> _editor;

    RangeEditor& editor() { return *_editor; }
    // The editor's controls, found by the names the window's tests know them by.
    template <class Control> Control* part(const char* name) const {
        // The search goes through all descendants. A missing control ends the run with its name,
        // so the accessors below can be used without a null check.
        auto* control = _editor->findChild<Control*>(QLatin1String(name));
        if (!control)
            qFatal("the range editor has no %s", name);
        return control;
    }
    QLineEdit* start_entry() const { return part<QLineEdit>("start_entry"); }
    QLineEdit* end_entry() const { return part<QLineEdit>("end_entry"); }
    SecondsSlider* start_slider() const { return part<SecondsSlider>("start_slider"); }
    SecondsSlider* end_slider() const { return part<SecondsSlider>("end_slider"); }
    QLabel* duration_label() const { return part<QLabel>("duration_label"); }
    TimelineStrip* timeline() const { return part<TimelineStrip>("timeline"); }
    FramePreview* start_preview() const { return part<FramePreview>("start_preview"); }
    FramePreview* end_preview() const { return part<FramePreview>("end_preview"); }
    QString start_text() const { return start_entry()->text(); }
    QString end_text() const { return end_entry()->text(); }
    QString length_text() const { return duration_label()->text(); }
    QPushButton* button(const QString& name) const { return _editor->findChild<QPushButton*>(name); }

    // Selecting all makes the first key replace the old text. Enter is not pressed, so the tests
    // see what the editor does on each keystroke: typing "20" passes through "2" first.
    void type_into(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    // Turns a share of the file's duration into a point on the strip, since the time axis spans
    // the contents rectangle. In a 10 s file 0.4 stands for 4 s, less up to a pixel because int()
    // cuts off the fraction.
    QPoint timeline_point(double fraction) const {
        const QRect area = timeline()->contentsRect();
        return {area.left() + int(fraction * area.width()), area.center().y()};
    }

private slots:
    void init() {
        qRegisterMetaType<RangeHandle>();
        _editor = std::make_unique<RangeEditor>(nullptr);
        // The width is fixed because the tolerances below depend on it: 0.023 s a pixel in a 10 s
        // file means an axis of about 435 pixels.
        _editor->resize(756, _editor->sizeHint().height());
        _editor->show();
        // Focus, visibility and mouse positions count on a window that is really shown and laid
        // out.
        QVERIFY(QTest::qWaitForWindowExposed(_editor.get()));
    }

    void cleanup() { _editor.reset(); }

    // Nothing but the controls themselves moves before a file is there.
    void before_a_file_nothing_follows() {
        QSignalSpy reports(&editor(), &RangeEditor::handle_moved);
        QTest::mouseClick(start_slider(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(start_slider()->width() / 2, start_slider()->height() / 2));
        // Typed text stays in the field, but without a file there is no length to work out, so the
        // label keeps its dash.
        type_into(end_entry(), "5");
        QTest::mouseClick(button("start_frame_forward"), Qt::LeftButton);
        QTest::keyClick(start_entry(), Qt::Key_Right);
        QTest::mouseClick(timeline(), Qt::LeftButton, Qt::NoModifier, timeline_point(0.5));
        QCOMPARE(start_text(), QStringLiteral("00:00.000"));
        QCOMPARE(length_text(), QStringLiteral("Clip length: —"));
        QVERIFY(reports.isEmpty());
    }

    void loading_selects_the_whole_file_and_reports_both_ends() {
        // The spy must exist before load, because the reports are checked straight after it
        // without waiting.
        QSignalSpy reports(&editor(), &RangeEditor::handle_moved);
        editor().load(video(75.25), NO_TOOLS);
        QCOMPARE(start_text(), QStringLiteral("00:00.000"));
        QCOMPARE(end_text(), QStringLiteral("01:15.250"));
        QCOMPARE(length_text(), QStringLiteral("Clip length: 01:15.250"));
        // Compared in the slider's own integer units, so the handles must stand at the very ends
        // of the track.
        QCOMPARE(start_slider()->value(), start_slider()->minimum());
        QCOMPARE(end_slider()->value(), end_slider()->maximum());
        const QList<Report> seen = reports_of(reports);
        // Exactly two reports, Start before End. Both are settled at once, since nobody is
        // dragging.
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[0].handle == RangeHandle::Start && seen[0].seconds == 0.0 && seen[0].settled);
        QVERIFY(seen[1].handle == RangeHandle::End && seen[1].seconds == 75.25 && seen[1].settled);
    }

    // Each row presses one key on one control of a 20 s file and gives the text expected in both
    // fields, so a step that also moved the other end would fail.
    void steps_data() {
        QTest::addColumn<double>("frame_rate");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("presses");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        // Held as int to fit the columns; steps() casts them back to Qt's types.
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        QTest::newRow("Up in a field: a frame") << 25.0 << "start_entry" << int(Qt::Key_Up) << none << 1 << "00:00.040"
                                                << "00:20.000";
        // Three frames are 3 × 1001/30000 = 0.1001 s, written as 00:00.100. Adding up steps
        // rounded to 0.033 would give 00:00.099, so rounding must not pile up from press to press.
        QTest::newRow("Up three times at 29.97 fps")
            << NTSC << "start_entry" << int(Qt::Key_Up) << none << 3 << "00:00.100"
            << "00:20.000";
        QTest::newRow("Down in a field: a frame back")
            << 25.0 << "end_entry" << int(Qt::Key_Down) << none << 1 << "00:00.000"
            << "00:19.960";
        QTest::newRow("Shift+Up: a second") << 25.0 << "start_entry" << int(Qt::Key_Up) << shift << 2 << "00:02.000"
                                            << "00:20.000";
        QTest::newRow("Shift+Down: a second back")
            << 25.0 << "end_entry" << int(Qt::Key_Down) << shift << 1 << "00:00.000"
            << "00:19.000";
        QTest::newRow("Page Up: ten seconds")
            << 25.0 << "start_entry" << int(Qt::Key_PageUp) << none << 1 << "00:10.000"
            << "00:20.000";
        QTest::newRow("Page Down: ten seconds back")
            << 25.0 << "end_entry" << int(Qt::Key_PageDown) << none << 1 << "00:00.000"
            << "00:10.000";
        // Start may go as far as End, which leaves a range of no length; the next row does the
        // same from the other side.
        QTest::newRow("End on a slider: the file's end")
            << 25.0 << "start_slider" << int(Qt::Key_End) << none << 1 << "00:20.000"
            << "00:20.000";
        QTest::newRow("Home on a slider: the file's start")
            << 25.0 << "end_slider" << int(Qt::Key_Home) << none << 1 << "00:00.000"
            << "00:00.000";
        // Three steps of ten seconds would reach 30 s, but Start is held at End's 20 s.
        QTest::newRow("Start stops at End") << 25.0 << "start_entry" << int(Qt::Key_PageUp) << none << 3 << "00:20.000"
                                            << "00:20.000";
        QTest::newRow("not before the start") << 25.0 << "start_entry" << int(Qt::Key_Down) << none << 2 << "00:00.000"
                                              << "00:20.000";
        QTest::newRow("not past the end") << 25.0 << "end_entry" << int(Qt::Key_Up) << none << 1 << "00:00.000"
                                          << "00:20.000";
        QTest::newRow("Right on a slider") << 25.0 << "start_slider" << int(Qt::Key_Right) << none << 2 << "00:00.080"
                                           << "00:20.000";
        // One per cent of 20 s would be 0.2 s and give 00:19.800; a frame gives 00:19.960.
        QTest::newRow("Down on a slider, not 1 % of the file")
            << 25.0 << "end_slider" << int(Qt::Key_Down) << none << 1 << "00:00.000"
            << "00:19.960";
    }

    void steps() {
        QFETCH(double, frame_rate);
        QFETCH(QString, field);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, presses);
        editor().load(video(20.0, frame_rate), NO_TOOLS);
        // The name may belong to a field or a slider, so the control is looked up as a plain
        // QWidget.
        auto* control = editor().findChild<QWidget*>(field);
        control->setFocus();
        for (int i = 0; i < presses; ++i)
            QTest::keyClick(control, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTEST(start_text(), "start");
        QTEST(end_text(), "end");
    }

    // Sound has no frames: a step is 10 ms, and so is one for a cover picture's "video".
    void sound_steps_by_ten_milliseconds() {
        editor().load(sound(5.0), NO_TOOLS);
        QTest::keyClick(start_entry(), Qt::Key_Up);
        QCOMPARE(start_text(), QStringLiteral("00:00.010"));
        // Only the codec is added and the frame rate stays unset, as with a cover picture in a
        // music file.
        MediaInfo covered = sound(5.0);
        covered.video_codec = QStringLiteral("mjpeg");
        // Loading again puts Start back to zero; otherwise the second step would show 00:00.020.
        editor().load(covered, NO_TOOLS);
        QTest::keyClick(start_entry(), Qt::Key_Up);
        QCOMPARE(start_text(), QStringLiteral("00:00.010"));
    }

    // The buttons step as the keys do and leave the focus where it was.
    void frame_buttons_step_their_field() {
        editor().load(video(10.0), NO_TOOLS);
        // The focus is put on a control that is not clicked, so the last check can tell whether a
        // button took it.
        start_slider()->setFocus();
        QTest::mouseClick(button("start_frame_forward"), Qt::LeftButton);
        QTest::mouseClick(button("start_frame_forward"), Qt::LeftButton);
        QTest::mouseClick(button("start_frame_back"), Qt::LeftButton);
        QTest::mouseClick(button("end_frame_back"), Qt::LeftButton);
        // Two frames forward and one back leave Start at 0.04 s. End is one frame short of 10 s,
        // so the length is 9.96 − 0.04 = 9.92 s.
        QCOMPARE(start_text(), QStringLiteral("00:00.040"));
        QCOMPARE(end_text(), QStringLiteral("00:09.960"));
        QCOMPARE(length_text(), QStringLiteral("Clip length: 00:09.920"));
        QCOMPARE(start_slider()->seconds(), 0.04);
        QVERIFY(start_slider()->hasFocus());
    }

    // A typed End moves the end slider as a typed Start moves the start slider.
    void typed_end_moves_the_end_slider() {
        editor().load(video(10.0), NO_TOOLS);
        type_into(end_entry(), "4");
        QCOMPARE(end_slider()->seconds(), 4.0);
        QCOMPARE(length_text(), QStringLiteral("Clip length: 00:04.000"));
        // A time past the end stops the slider at 10 s, yet the label still counts from the typed
        // text: 20 − 0 = 20 s.
        type_into(end_entry(), "20");
        QCOMPARE(end_slider()->seconds(), 10.0);
        QCOMPARE(length_text(), QStringLiteral("Clip length: 00:20.000"));
        type_into(start_entry(), "5");
        // An End before Start holds the end slider at Start's 5 s, and the length shows as zero
        // rather than negative.
        type_into(end_entry(), "3");
        QCOMPARE(end_slider()->seconds(), 5.0);
        QCOMPARE(length_text(), QStringLiteral("Clip length: 00:00.000"));
        // Text that is no time leaves the slider at its last place; only the label tells of it.
        type_into(end_entry(), "x");
        QCOMPARE(end_slider()->seconds(), 5.0);
        QCOMPARE(length_text(), QStringLiteral("Clip length: invalid time"));
    }

    // The file lasts 10 s, so a fraction of 0.4 is a press at 4 s. With the range 2 to 8 that is 2
    // s from Start and 4 s from End, so Start moves there and End stays.
    void timeline_press_moves_the_nearer_handle_data() {
        QTest::addColumn<QString>("range_start");
        QTest::addColumn<QString>("range_end");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::newRow("near the start") << "2"
                                        << "8" << 0.1 << 1.0 << 8.0;
        QTest::newRow("inside, nearer the start") << "2"
                                                  << "8" << 0.4 << 4.0 << 8.0;
        QTest::newRow("inside, nearer the end") << "2"
                                                << "8" << 0.6 << 2.0 << 6.0;
        QTest::newRow("past the end") << "2"
                                      << "8" << 0.9 << 2.0 << 9.0;
        // With both handles at 5 s the distances are equal, so the side of the press decides. Any
        // other choice would carry one handle past the other.
        QTest::newRow("both at one place: before it, the start") << "5"
                                                                 << "5" << 0.3 << 3.0 << 5.0;
        QTest::newRow("both at one place: after it, the end") << "5"
                                                              << "5" << 0.7 << 5.0 << 7.0;
    }

    void timeline_press_moves_the_nearer_handle() {
        QFETCH(QString, range_start);
        QFETCH(QString, range_end);
        QFETCH(double, fraction);
        editor().load(video(10.0), NO_TOOLS);
        // Start goes in first, while End is still at 10 s, so neither typed value has to be held
        // back by the other handle.
        type_into(start_entry(), range_start);
        type_into(end_entry(), range_end);
        QTest::mouseClick(timeline(), Qt::LeftButton, Qt::NoModifier, timeline_point(fraction));
        QFETCH(double, start);
        QFETCH(double, end);
        // A pixel of the strip is a few hundredths of a second of this file.
        QVERIFY2(qAbs(start_slider()->seconds() - start) < 0.05, qPrintable(start_text()));
        // Both ends are checked because the handle not chosen must keep its place.
        QVERIFY2(qAbs(end_slider()->seconds() - end) < 0.05, qPrintable(end_text()));
    }

    // The strip's time axis lies under the sliders' handles: a press on the strip below a
    // handle's centre puts the time of the handle there.
    void timeline_lines_up_with_the_sliders() {
        editor().load(video(10.0), NO_TOOLS);
        type_into(start_entry(), "3");
        // QSlider's initStyleOption is protected, so the option is filled by hand from the
        // slider's range and position. The style then tells where it draws the handle.
        const QRect handle = [&] {
            QStyleOptionSlider option;
            option.initFrom(start_slider());
            option.orientation = Qt::Horizontal;
            option.minimum = start_slider()->minimum();
            option.maximum = start_slider()->maximum();
            option.sliderPosition = start_slider()->value();
            option.sliderValue = start_slider()->value();
            return start_slider()->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                                           start_slider());
        }();
        const QPoint centre = start_slider()->mapTo(&editor(), handle.center());
        // Both controls are children of the editor, so its coordinates link them. Only x carries
        // over; the press itself is made 10 pixels down the strip.
        const QPoint below = timeline()->mapFrom(&editor(), QPoint(centre.x(), 0));
        // At 3 s the press is nearer Start than End, so Start is what moves. An axis two pixels
        // off would shift it by 0.046 s, beyond the tolerance below.
        QTest::mouseClick(timeline(), Qt::LeftButton, Qt::NoModifier, QPoint(below.x(), 10));
        // Within a pixel, which is 0.023 s of this file.
        QVERIFY2(qAbs(start_slider()->seconds() - 3.0) < 0.03, qPrintable(start_text()));
    }

    // Dragging and holding a key report unsettled places; letting go settles where it stopped.
    void reports_settle_when_the_handle_rests() {
        editor().load(video(10.0), NO_TOOLS);
        // Created after load, so the two reports that loading makes are not counted.
        QSignalSpy reports(&editor(), &RangeEditor::handle_moved);
        SecondsSlider* slider = start_slider();
        const int y = slider->height() / 2;
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 4, y));
        for (int x = slider->width() / 4; x <= slider->width() / 2; x += 20)
            QTest::mouseMove(slider, QPoint(x, y));
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, y));
        QList<Report> seen = reports_of(reports);
        QVERIFY(seen.size() >= 3);
        // Leaves out the last report, the only one that may be settled.
        for (qsizetype i = 0; i + 1 < seen.size(); ++i)
            QVERIFY(seen[i].handle == RangeHandle::Start && !seen[i].settled);
        QVERIFY(seen.last().handle == RangeHandle::Start && seen.last().settled);
        QCOMPARE(seen.last().seconds, slider->seconds());

        // Held still under the pointer, the handle rests without being let go.
        reports.clear();
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, y));
        QTest::mouseMove(slider, QPoint(slider->width() * 3 / 4, y));
        // Runs the event loop until the pause is noticed, as nothing else happens to the slider
        // meanwhile.
        QTRY_VERIFY(!reports.isEmpty() && reports_of(reports).last().settled);
        // Shows that the report came from resting and not from a release.
        QVERIFY(slider->isSliderDown());
        seen = reports_of(reports);
        QVERIFY(!seen.first().settled);
        QCOMPARE(seen.last().seconds, slider->seconds());
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() * 3 / 4, y));
        // The place was already reported as settled, so letting go there adds nothing.
        QCOMPARE(reports_of(reports).size(), seen.size());

        reports.clear();
        end_entry()->setFocus();
        for (int i = 0; i < 3; ++i) {
            // The last argument marks the press as auto-repeat, which is how a held key arrives;
            // keyClick would send separate single presses.
            QKeyEvent held(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(end_entry(), &held);
        }
        QTest::keyRelease(end_entry(), Qt::Key_Down);
        seen = reports_of(reports);
        // Three repeats give three unsettled reports and the release gives the settled one. End
        // has gone from 10 s to 10 − 3 × 0.04 = 9.88 s.
        QCOMPARE(seen.size(), 4);
        QVERIFY(!seen[2].settled && seen[3].settled && seen[3].handle == RangeHandle::End);
        QCOMPARE(seen[3].seconds, 9.88);

        // A single press is settled at once; typing reports the typed place.
        reports.clear();
        QTest::keyClick(end_entry(), Qt::Key_Up);
        type_into(start_entry(), "2");
        seen = reports_of(reports);
        // One report for the key and one for the typed "2", which is a single keystroke. Up takes
        // End from 9.88 to 9.92 s.
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[0].handle == RangeHandle::End && seen[0].settled && seen[0].seconds == 9.92);
        QVERIFY(seen[1].handle == RangeHandle::Start && seen[1].settled && seen[1].seconds == 2.0);
    }

    // Without pictures the previews go, yet keep their room: the strip stays where it was.
    void previews_leave_no_gap_for_sound() {
        editor().load(video(10.0), NO_TOOLS);
        QVERIFY(start_preview()->isVisible());
        QVERIFY(end_preview()->isVisible());
        const QRect with_pictures = timeline()->geometry();
        const int height = editor().sizeHint().height();
        editor().load(sound(10.0), NO_TOOLS);
        // Lets a pending layout change happen first; without it the old geometry could pass
        // unnoticed.
        QApplication::processEvents();
        QVERIFY(!start_preview()->isVisible());
        QVERIFY(!end_preview()->isVisible());
        QCOMPARE(timeline()->geometry(), with_pictures);
        QCOMPARE(editor().sizeHint().height(), height);
    }

    void wheel_steps_frames() {
        editor().load(video(10.0), NO_TOOLS);
        SecondsSlider* slider = start_slider();
        const QPoint middle(slider->width() / 2, slider->height() / 2);
        // A wheel notch is 120 units. The two halves of 60 add up to one step, so the sum is 1 + 1
        // + 1 − 1 = 2 frames, or 0.08 s at 25 fps.
        for (const int angle : {120, 120, 60, 60, -120}) {
            QWheelEvent wheel(middle, slider->mapToGlobal(middle), QPoint(), QPoint(0, angle), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(slider, &wheel);
        }
        QCOMPARE(start_text(), QStringLiteral("00:00.080"));
    }
};

// The Q_OBJECT class is defined in this source file, so moc's output has to be included after it.
VELMORA_TEST_MAIN(TestRangeEditor)
#include "test_range_editor.moc"
