// The window's layout at its first and at its least size, idle and exporting, on both tabs: every
// control stays whole, the footer's in view and the body's within a scroll. CTest runs this program
// on a 1920×1080 screen at display scales from 1 to 2, where the window has to come down to fit,
// and on the room such a screen leaves beside Windows' task bar at 2 (960×510).
#include "gui_fixture.h"

#include "media_fixtures.h"
#include "qtest_main.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

#include <algorithm>

using namespace velmora;
using namespace velmora::testing;

namespace {

bool is_control(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QSlider*>(widget) ||
           qobject_cast<const QLabel*>(widget) || qobject_cast<const QTabBar*>(widget) ||
           qobject_cast<const QProgressBar*>(widget);
}

QString name_of(const QWidget* widget) {
    if (!widget->objectName().isEmpty())
        return widget->objectName();
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return "label \"" + label->text() + "\"";
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return "button \"" + button->text() + "\"";
    return QString::fromLatin1(widget->metaObject()->className());
}

QRect on_window(const QWidget* widget, const QWidget* window) {
    return {widget->mapTo(window, QPoint(0, 0)), widget->size()};
}

// What is wrong with the control's place on screen, or nothing: it must lie inside each of its
// ancestors, so that none of them cuts it, and be at least as tall as it asks to be at least.
QString placement_fault(const QWidget* control, const QWidget* window) {
    const int least = std::min(control->minimumSizeHint().height(), control->maximumHeight());
    if (control->width() <= 0 || control->height() <= 0)
        return "is empty";
    if (control->height() < least)
        return QStringLiteral("is %1 high, less than the %2 it needs").arg(control->height()).arg(least);
    for (const QWidget* outer = control->parentWidget(); outer; outer = outer->parentWidget()) {
        const QRect inside(control->mapTo(outer, QPoint(0, 0)), control->size());
        if (!outer->rect().contains(inside))
            return QStringLiteral("at %1,%2 %3×%4 is cut by %5 (%6×%7)")
                .arg(inside.x())
                .arg(inside.y())
                .arg(inside.width())
                .arg(inside.height())
                .arg(name_of(outer))
                .arg(outer->width())
                .arg(outer->height());
        if (outer == window)
            break;
    }
    return {};
}

// The room the screen leaves the window within its frame.
QSize screen_room(const QWidget& window) {
    return window.screen()->availableGeometry().size() - (window.frameGeometry().size() - window.size());
}

} // namespace

class TestLayout : public GuiFixture {
    Q_OBJECT
private slots:
    void init() { open_window(); }
    void cleanup() { close_window(); }

    void the_window_fits_its_screen();
    void the_window_fits_the_screen_it_moves_to();
    void every_control_stays_whole_data();
    void every_control_stays_whole();
    void a_short_window_gives_up_the_spare_band_first();

private:
    void expect_every_control_whole(const QString& state);
    void expect_placed_whole(const QList<QWidget*>& controls, const QString& state);
    void expect_reachable(const QList<QWidget*>& controls, const QString& state);
    QScrollArea* body_scroll() const { return find<QScrollArea>("body_scroll"); }
    bool in_body(const QWidget* widget) const { return body_scroll()->widget()->isAncestorOf(widget); }
    int band_height() const;
};

// The first and least sizes hold where the screen has room for them, and come down to its room
// where it has not (the least one wider by the body's scroll bar then); the window lies on the
// screen, and the body scrolls only when it must, and never sideways.
void TestLayout::the_window_fits_its_screen() {
    const QSize room = screen_room(window());
    const QSize least = window().minimumSize();
    QCOMPARE(window().size(), VelmoraApp::INITIAL_SIZE.boundedTo(room));
    QCOMPARE(least.height(), std::min(VelmoraApp::LEAST_SIZE.height(), room.height()));
    if (room.height() >= VelmoraApp::LEAST_SIZE.height())
        QCOMPARE(least.width(), VelmoraApp::LEAST_SIZE.width());
    QVERIFY(least.width() >= VelmoraApp::LEAST_SIZE.width() && least.width() <= room.width());
    QVERIFY(window().screen()->availableGeometry().contains(window().frameGeometry()));
    window().resize(window().minimumSize());
    QApplication::processEvents();
    const QScrollArea* scroll = body_scroll();
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    if (window().height() >= VelmoraApp::LEAST_SIZE.height())
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
}

// Dragged onto a shorter screen, the window comes down to that screen's room. CTest runs this on
// two screens, 1920×1080 and 1280×600 beside it.
void TestLayout::the_window_fits_the_screen_it_moves_to() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2)
        QSKIP("one screen");
    QCOMPARE(window().size(), VelmoraApp::INITIAL_SIZE);
    QScreen* other = screens[0] == window().screen() ? screens[1] : screens[0];
    window().windowHandle()->setScreen(other);
    QTRY_COMPARE(window().screen(), other);
    const QSize room = screen_room(window());
    QCOMPARE(window().height(), room.height());
    QCOMPARE(window().minimumHeight(), room.height());
    expect_every_control_whole(QStringLiteral("on the second screen"));
}

void TestLayout::every_control_stays_whole_data() {
    QTest::addColumn<bool>("least");
    QTest::addColumn<bool>("exporting");
    QTest::newRow("first size") << false << false;
    QTest::newRow("first size, exporting") << false << true;
    QTest::newRow("least size") << true << false;
    QTest::newRow("least size, exporting") << true << true;
}

void TestLayout::every_control_stays_whole() {
    QFETCH(bool, least);
    QFETCH(bool, exporting);
    // A re-encoding trim of a minute lasts long enough for the looks at both tabs.
    load(make_mp4(media_dir(), "long.mp4", exporting ? 60.0 : 1.0));
    const QSize size = least ? window().minimumSize() : window().size();
    window().resize(size);
    QCOMPARE(window().size(), size);
    // The note under Lossless once the keyframes are in (with an ffmpeg that the note holds for).
    wait_for_keyframes();
    QCOMPARE(find<QWidget>("keyframe_note")->isVisible(), ffmpeg_makes_frame_accurate_cuts());
    if (exporting) {
        find<QCheckBox>("lossless")->setChecked(false);
        press_widget(find<QPushButton>("run_btn"));
        // The bar appears once the export has run for a moment.
        QTRY_VERIFY(find<QProgressBar>("progress")->isVisible());
    }
    for (const QString& tab : {QStringLiteral("Trim"), QStringLiteral("Convert")}) {
        choose_tab(tab);
        expect_every_control_whole(tab);
    }
    if (exporting) {
        press_widget(find<QPushButton>("cancel_btn"));
        QTRY_VERIFY_WITH_TIMEOUT(footer_is_idle(), PATIENCE_MS);
    }
}

void TestLayout::expect_every_control_whole(const QString& state) {
    QTest::qWait(0); // lets the layouts settle after a resize or a tab change
    QApplication::processEvents();
    QList<QWidget*> controls;
    for (QWidget* widget : window().findChildren<QWidget*>()) {
        if (is_control(widget) && widget->isVisibleTo(&window()) && !widget->parentWidget()->inherits("QComboBox"))
            controls << widget;
    }
    QVERIFY(controls.size() > 20);
    expect_placed_whole(controls, state);
    expect_reachable(controls, state);
    for (const char* name :
         {"lossless", "format_menu", "keyframe_note", "smart_cut", "start_key_back", "start_key_forward", "timeline"}) {
        // The note keeps its room while it has nothing to say (a re-encoding export).
        const auto* control = find<QWidget>(name);
        if (control->isVisibleTo(&window()) || QByteArrayView(name) == "keyframe_note")
            QVERIFY2(placement_fault(control, body_scroll()->widget()).isEmpty(), name);
    }
}

// Whole within the scrolled body or, outside it, within the window; and over no other control of
// the same part (a row squeezed below what its controls need lays them over each other).
void TestLayout::expect_placed_whole(const QList<QWidget*>& controls, const QString& state) {
    for (const QWidget* control : controls) {
        const QString fault = placement_fault(control, in_body(control) ? body_scroll()->widget() : &window());
        QVERIFY2(fault.isEmpty(), qPrintable(state + ": " + name_of(control) + " " + fault));
    }
    for (qsizetype i = 0; i < controls.size(); ++i) {
        for (qsizetype j = i + 1; j < controls.size(); ++j) {
            const QWidget* a = controls[i];
            const QWidget* b = controls[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a) || in_body(a) != in_body(b))
                continue;
            const QRect overlap = on_window(a, &window()).intersected(on_window(b, &window()));
            QVERIFY2(overlap.isEmpty(), qPrintable(QStringLiteral("%1: %2 and %3 overlap by %4×%5")
                                                       .arg(state, name_of(a), name_of(b))
                                                       .arg(overlap.width())
                                                       .arg(overlap.height())));
        }
    }
}

// The footer's controls are in view as they are; each of the body's comes whole into view when
// the body is scrolled to it, as the keyboard's focus scrolls it.
void TestLayout::expect_reachable(const QList<QWidget*>& controls, const QString& state) {
    QScrollArea* scroll = body_scroll();
    const QRect view = on_window(scroll->viewport(), &window());
    for (QWidget* control : controls) {
        if (in_body(control))
            scroll->ensureWidgetVisible(control, 0, 0);
        const QRect shown = on_window(control, &window());
        const QRect within = in_body(control) ? view : window().rect();
        QVERIFY2(within.contains(shown), qPrintable(QStringLiteral("%1: %2 at %3,%4 %5×%6 out of view")
                                                        .arg(state, name_of(control))
                                                        .arg(shown.x())
                                                        .arg(shown.y())
                                                        .arg(shown.width())
                                                        .arg(shown.height())));
        QVERIFY2(in_body(control) || !view.intersects(shown), qPrintable(state + ": " + name_of(control)));
    }
    scroll->ensureVisible(0, 0, 0, 0);
}

int TestLayout::band_height() const {
    const QWidget* info = find<QWidget>("file_info");
    const QWidget* tabs = find<QWidget>("mode_tabs");
    return tabs->mapTo(&window(), QPoint(0, 0)).y() - info->mapTo(&window(), QPoint(0, info->height())).y();
}

// The band between the file information and the tabs is empty; the drop zone's text is what
// the user aims a drop at, so its room goes second.
void TestLayout::a_short_window_gives_up_the_spare_band_first() {
    auto* zone = find<QWidget>("drop_zone");
    window().resize(920, 900);
    QTRY_COMPARE(zone->height(), 140);
    // The band grows back once the layout has taken the new room.
    QTRY_COMPARE(band_height(), 2 * PAD);
    for (int height = 900; height >= 640; height -= 10) {
        window().resize(920, height);
        QApplication::processEvents();
        const bool band_left = band_height() > 0;
        QVERIFY2(zone->height() == 140 || !band_left,
                 qPrintable(QStringLiteral("at %1 high the zone shrank to %2 with a band of %3 left")
                                .arg(height)
                                .arg(zone->height())
                                .arg(band_height())));
    }
    QCOMPARE(band_height(), 0);
    QVERIFY(zone->height() < 140);
    // The zone keeps its look: its text whole, with its usual gaps or centred between equal ones.
    const auto* label = find<QWidget>("drop_label");
    const int above = label->y();
    const int below = zone->height() - (label->y() + label->height());
    QVERIFY2((above == 36 && below >= 36) || (above >= PAD && qAbs(above - below) <= 1),
             qPrintable(QStringLiteral("%1 above the text, %2 below").arg(above).arg(below)));
}

VELMORA_TEST_MAIN(TestLayout)
#include "test_layout.moc"
