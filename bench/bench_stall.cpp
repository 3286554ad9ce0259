// The longest time the window's thread goes without running a 10 ms timer while an export runs
// through the window's own controls: drop FILE and wait until it is read, choose Convert with
// "MP4 (video)" from START to END, press Export, and answer the "Export complete" question with
// No. Prints milliseconds. The export reports its progress to the bar; one that never does is a
// failure.
//
//   bench_stall FILE START END        START and END as typed into the fields (seconds or time codes)

#include "app.h"
#include "first_paint.h"
#include "window_steps.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

using window_steps::child;
using window_steps::drop_file;
using window_steps::type_into;

namespace {

constexpr int TICK_MS = 10;

void choose_conversion(QWidget& window, const QString& start, const QString& end) {
    auto* tabs = child<QTabWidget>(window, "mode_tabs");
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == QLatin1String("Convert"))
            tabs->setCurrentIndex(i);
    }
    child<QComboBox>(window, "format_menu")->setCurrentText(QStringLiteral("MP4 (video)"));
    type_into(*child<QLineEdit>(window, "start_entry"), start);
    type_into(*child<QLineEdit>(window, "end_entry"), end);
}

QMessageBox* visible_message_box() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Ticks every 10 ms from Export's press until the progress bar is hidden, which the window does
// as soon as the export's completion reaches its thread; the message box after it is not counted.
class StallMeter : public QObject {
public:
    explicit StallMeter(QWidget& window) : QObject(&window), _window(window) {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(TICK_MS);
        connect(&_timer, &QTimer::timeout, this, &StallMeter::tick);
        child<QWidget>(window, "progress")->installEventFilter(this);
    }

    void press_export() {
        _since_tick.start();
        _timer.start();
        QTimer::singleShot(0, child<QPushButton>(_window, "run_btn"), &QPushButton::click);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide && _timer.isActive() && !_ended) {
            note_gap();
            _ended = true;
        }
        return false;
    }

private:
    void note_gap() {
        _longest_ns = std::max(_longest_ns, _since_tick.nsecsElapsed());
        _since_tick.restart();
    }

    void tick() {
        if (!_ended)
            note_gap();
        _progress_shown = _progress_shown || child<QProgressBar>(_window, "progress")->maximum() > 0;
        if (QMessageBox* box = visible_message_box())
            answer(*box);
    }

    // Any box but the expected question means the export did not run as planned.
    void answer(QMessageBox& box) {
        _timer.stop();
        if (box.windowTitle() != QLatin1String("Export complete") || !_progress_shown) {
            QTextStream(stderr) << box.windowTitle() << ": " << box.text()
                                << (_progress_shown ? "" : " (the bar showed no progress)") << '\n';
            QCoreApplication::exit(1);
            return;
        }
        box.button(QMessageBox::No)->click();
        QTextStream(stdout) << QString::number(_longest_ns / 1e6, 'f', 1) << '\n';
        QCoreApplication::exit(0);
    }

    QWidget& _window;
    QTimer _timer;
    QElapsedTimer _since_tick;
    qint64 _longest_ns = 0;
    bool _ended = false;
    bool _progress_shown = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: bench_stall FILE START END\n";
        return 2;
    }
    velmora::VelmoraApp window;
    auto* meter = new StallMeter(window);
    // The window reads the dropped file beside its event loop; the export waits until it has.
    QTimer loaded;
    QObject::connect(&loaded, &QTimer::timeout, &window, [&] {
        if (child<QLabel>(window, "file_name_label")->text() != QFileInfo(args[1]).fileName())
            return;
        loaded.stop();
        choose_conversion(window, args[2], args[3]);
        window.repaint();
        meter->press_export();
    });
    new AfterFirstPaint(&window, [&] {
        drop_file(window, args[1]);
        loaded.start(TICK_MS);
    });
    window.show();
    return application.exec();
}
