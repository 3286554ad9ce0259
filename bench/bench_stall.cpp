// The longest time the window's thread goes without running a 10 ms timer while an export runs
// through the window's own controls: drop FILE and wait until it is read, choose Convert with
// "MP4 (video)" from START to END, press Export, and answer the "Export complete" question with
// No. The export reports its progress to the bar; one that never does is a failure, as is any
// other box, a file the window does not read, or a run of over ten minutes.
//
// Prints milliseconds, "longest ran waited busiest": the longest gap between two ticks, the time
// the window's thread ran in it and the time it was ready to run but waited for a processor, and
// the most it ran in any gap. Linux only, since those are the kernel's counts for the thread.
//
//   bench_stall FILE START END                  START and END as typed into the fields (seconds
//                                               or time codes)
//   bench_stall FILE START END -- COMMAND...    the baseline: the same steps up to Export, which
//                                               is not pressed; COMMAND (the export's own ffmpeg
//                                               command line) runs beside the window instead, and
//                                               the ticks last from its start to its end

#include "app.h"
#include "first_paint.h"
#include "tool_runner.h"
#include "watchdog.h"
#include "window_steps.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

using window_steps::child;
using window_steps::type_into;

namespace {

constexpr int TICK_MS = 10;

QString milliseconds(qint64 nanoseconds) {
    return QString::number(double(nanoseconds) / 1e6, 'f', 1);
}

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

// What Linux counts for one thread (/proc/thread-self/schedstat), in nanoseconds: the time it ran,
// and the time it was ready to run but waited for a processor.
struct ThreadTimes {
    qint64 ran = 0;
    qint64 waited = 0;

    ThreadTimes operator-(const ThreadTimes& before) const { return {ran - before.ran, waited - before.waited}; }
};

// Reads the times of the thread that made it.
class ThreadClock {
public:
    ThreadClock() : _file(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
        if (_file < 0)
            watchdog::give_up(QStringLiteral("no /proc/thread-self/schedstat"));
    }
    ~ThreadClock() { ::close(_file); }
    ThreadClock(const ThreadClock&) = delete;
    ThreadClock& operator=(const ThreadClock&) = delete;

    ThreadTimes now() const {
        char text[128];
        const ssize_t length = ::pread(_file, text, sizeof text - 1, 0);
        ThreadTimes times;
        if (length <= 0)
            watchdog::give_up(QStringLiteral("cannot read /proc/thread-self/schedstat"));
        text[length] = '\0';
        std::sscanf(text, "%lld %lld", &times.ran, &times.waited);
        return times;
    }

private:
    int _file;
};

// Ticks every 10 ms from Export's press until the progress bar is hidden, which the window does
// as soon as the export's completion reaches its thread (the message box after it is not
// counted), or over the run of a command beside the window. What the window's thread did between
// two ticks tells its own work from the time it waited for a processor.
class StallMeter : public QObject {
public:
    explicit StallMeter(QWidget& window)
        : QObject(&window), _window(window), _progress(child<QProgressBar>(window, "progress")) {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(TICK_MS);
        connect(&_timer, &QTimer::timeout, this, &StallMeter::tick);
        _progress->installEventFilter(this);
    }

    void press_export() {
        start_ticks();
        QTimer::singleShot(0, child<QPushButton>(_window, "run_btn"), &QPushButton::click);
    }

    void run_beside(const QStringList& command) {
        _beside.setStandardInputFile(QProcess::nullDevice());
        _beside.setStandardOutputFile(QProcess::nullDevice());
        _beside.setStandardErrorFile(QProcess::nullDevice());
        connect(&_beside, &QProcess::finished, this, [this, command](int status, QProcess::ExitStatus how) {
            note_gap();
            _timer.stop();
            if (how != QProcess::NormalExit || status != 0)
                watchdog::give_up(QStringLiteral("%1 failed").arg(command.join(u' ')));
            print_figures();
            QCoreApplication::exit(0);
        });
        start_ticks();
        _beside.start(command.first(), command.mid(1));
    }

    // The "Export complete" question is the end: answered No once the box runs, after the figure.
    bool answer(QMessageBox& box) {
        if (box.windowTitle() != QLatin1String("Export complete"))
            return false;
        _timer.stop();
        if (!_progress_shown)
            watchdog::give_up(QStringLiteral("the export ended without progress in the bar"));
        QTimer::singleShot(0, &box, [this, &box] {
            box.button(QMessageBox::No)->click();
            print_figures();
            QCoreApplication::exit(0);
        });
        return true;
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
    void start_ticks() {
        _since_tick.start();
        _at_tick = _clock.now();
        _timer.start();
    }

    void print_figures() const {
        QTextStream(stdout) << milliseconds(_longest_ns) << ' ' << milliseconds(_in_longest.ran) << ' '
                            << milliseconds(_in_longest.waited) << ' ' << milliseconds(_busiest_ns) << '\n';
    }

    void note_gap() {
        const qint64 gap = _since_tick.nsecsElapsed();
        _since_tick.restart();
        const ThreadTimes now = _clock.now();
        const ThreadTimes in_gap = now - _at_tick;
        if (gap > _longest_ns) {
            _longest_ns = gap;
            _in_longest = in_gap;
        }
        _busiest_ns = std::max(_busiest_ns, in_gap.ran);
        _at_tick = now;
    }

    void tick() {
        if (!_ended)
            note_gap();
        _progress_shown = _progress_shown || _progress->maximum() > 0;
    }

    QWidget& _window;
    QProgressBar* _progress;
    QTimer _timer;
    QProcess _beside;
    QElapsedTimer _since_tick;
    ThreadClock _clock;
    ThreadTimes _at_tick;
    qint64 _longest_ns = 0;
    ThreadTimes _in_longest;
    qint64 _busiest_ns = 0;
    bool _ended = false;
    bool _progress_shown = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    const QStringList beside = args.mid(5);
    if (args.size() < 4 || (args.size() > 4 && (args[4] != QLatin1String("--") || beside.isEmpty()))) {
        QTextStream(stderr) << "usage: bench_stall FILE START END [-- COMMAND...]\n";
        return 2;
    }
    watchdog::Deadline deadline(std::chrono::minutes(10));
    StallMeter* meter = nullptr;
    const watchdog::BoxGuard boxes([&](QMessageBox& box) { return meter && meter->answer(box); });
    velmora::VelmoraApp window;
    meter = new StallMeter(window);
    // The window reads the dropped file beside its event loop; the export waits until it has (a
    // read that fails ends in a box).
    QTimer loaded;
    QObject::connect(&loaded, &QTimer::timeout, &window, [&] {
        if (child<velmora::ToolRunner>(window, "probe_runner")->busy())
            return;
        loaded.stop();
        choose_conversion(window, args[2], args[3]);
        window.repaint();
        if (beside.isEmpty()) {
            deadline.step("the export to end");
            meter->press_export();
        } else {
            deadline.step("the command beside the window to end");
            meter->run_beside(beside);
        }
    });
    new AfterFirstPaint(&window, [&] {
        deadline.step("the file to be read");
        watchdog::drop_to_read(window, args[1]);
        loaded.start(TICK_MS);
    });
    window.show();
    return application.exec();
}
