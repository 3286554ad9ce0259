// Photographs the main window in the states the README shows: a video loaded with its range
// narrowed on the Trim tab, its previews, timeline and keyframes filled in (the note under
// Lossless and the frame-accurate option with them); the same in a larger window with Start and
// End side by side in the viewer and the strip zoomed in around Start; and a conversion under way,
// counting up. It drives the real window the way a user does (a drop, typing, clicks, the wheel)
// and grabs it from the screen.
// Usage: screenshot <media file> <output folder> [WIDTHxHEIGHT]
//   writes screenshot.png, screenshot-viewer.png and screenshot-export.png into the output folder.

#include "app.h"
#include "keyframe_reader.h"
#include "preview_feed.h"
#include "smart_cut_reads.h"
#include "strip_feed.h"
#include "timeline_strip.h"
#include "tool_runner.h"
#include "window_steps.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>

namespace {

constexpr int WAIT_MS = 60000;

QSize parse_size(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return {};
    return {parts[0].toInt(), parts[1].toInt()};
}

void type_into(QLineEdit& field, const QString& text) {
    field.setFocus();
    field.selectAll();
    QTest::keyClicks(&field, text);
}

void click_tab(QTabBar& tabs, const QString& text) {
    for (int i = 0; i < tabs.count(); ++i) {
        if (tabs.tabText(i) == text)
            QTest::mouseClick(&tabs, Qt::LeftButton, Qt::NoModifier, tabs.tabRect(i).center());
    }
}

// Message boxes run their own event loop, so they are answered from a timer: No, else OK.
void answer_boxes(QTimer& timer) {
    QObject::connect(&timer, &QTimer::timeout, [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible())
                continue;
            QAbstractButton* answer = box->button(QMessageBox::No);
            (answer ? answer : box->button(QMessageBox::Ok))->click();
        }
    });
    timer.start(20);
}

// The file has been read, and the previews, the timeline and the keyframe note show what they will.
bool wait_until_shown(QWidget& window) {
    const auto idle = [&window] {
        return !window.findChild<velmora::ToolRunner*>(QStringLiteral("probe_runner"))->busy() &&
               !window.findChild<velmora::PreviewFeed*>(QStringLiteral("start_feed"))->busy() &&
               !window.findChild<velmora::PreviewFeed*>(QStringLiteral("end_feed"))->busy() &&
               !window.findChild<velmora::StripFeed*>(QStringLiteral("strip_feed"))->busy() &&
               !window.findChild<velmora::KeyframeReader*>(QStringLiteral("keyframe_reader"))->busy() &&
               !window.findChild<velmora::SmartCutReader*>(QStringLiteral("smart_source_reader"))->busy();
    };
    return QTest::qWaitFor(idle, WAIT_MS);
}

bool save_grab(QWidget& window, const QString& path) {
    QApplication::processEvents();
    const bool saved = window.screen()->grabWindow(window.winId()).save(path);
    if (!saved)
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(path));
    return saved;
}

// A larger window, Start and End side by side, and the strip zoomed in around Start by the wheel.
bool photograph_viewer(QWidget& window, const QString& path) {
    const QSize before = window.size();
    window.resize(before * 1.4);
    window.findChild<QPushButton*>(QStringLiteral("side_by_side"))->click();
    auto* strip = window.findChild<velmora::TimelineStrip*>(QStringLiteral("timeline"));
    QTest::qWait(300);
    const QRect axis = strip->contentsRect();
    const QPointF at(axis.left() + axis.width() * 12.5 / 95.0, strip->height() / 2.0);
    for (int notch = 0; notch < 12; ++notch) {
        QWheelEvent wheel(at, strip->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(strip, &wheel);
    }
    QTest::qWait(300);
    const bool saved = wait_until_shown(window) && save_grab(window, path);
    window.findChild<QPushButton*>(QStringLiteral("side_by_side"))->click();
    window.findChild<QPushButton*>(QStringLiteral("timeline_fit"))->click();
    window.resize(before);
    return saved && wait_until_shown(window);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "Usage: screenshot <media file> <output folder> [WIDTHxHEIGHT]\n");
        return 2;
    }
    const QString media = args[1];
    const QDir output(args[2]);
    const QSize size = args.size() > 3 ? parse_size(args[3]) : velmora::VelmoraApp::INITIAL_SIZE;

    QTimer box_answerer;
    answer_boxes(box_answerer);
    velmora::VelmoraApp window;
    window.resize(size);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QTest::qWait(300);

    window_steps::drop_file(window, media);
    if (!wait_until_shown(window))
        return 1;
    type_into(*window.findChild<QLineEdit*>(QStringLiteral("start_entry")), QStringLiteral("00:12.500"));
    type_into(*window.findChild<QLineEdit*>(QStringLiteral("end_entry")), QStringLiteral("01:04.000"));
    window.setFocus();
    if (!wait_until_shown(window) || !save_grab(window, output.filePath(QStringLiteral("screenshot.png"))))
        return 1;
    if (!photograph_viewer(window, output.filePath(QStringLiteral("screenshot-viewer.png"))))
        return 1;

    click_tab(*window.findChild<QTabBar*>(), QStringLiteral("Convert"));
    auto* run = window.findChild<QPushButton*>(QStringLiteral("run_btn"));
    auto* cancel = window.findChild<QPushButton*>(QStringLiteral("cancel_btn"));
    QTest::mouseClick(run, Qt::LeftButton);
    // Once ffmpeg's progress shows as a percentage with the time left, some way in.
    auto* progress = window.findChild<QProgressBar*>(QStringLiteral("progress"));
    const auto counting = [progress] {
        return progress->isVisible() && progress->isTextVisible() &&
               progress->value() >= (progress->maximum() - progress->minimum()) / 5 &&
               progress->text().endsWith(QStringLiteral(" left"));
    };
    if (!QTest::qWaitFor([cancel] { return cancel->isEnabled(); }, WAIT_MS) || !QTest::qWaitFor(counting, WAIT_MS))
        return 1;
    if (!save_grab(window, output.filePath(QStringLiteral("screenshot-export.png"))))
        return 1;
    QTest::mouseClick(cancel, Qt::LeftButton);
    return QTest::qWaitFor([run] { return run->isEnabled(); }, WAIT_MS) ? 0 : 1;
}
