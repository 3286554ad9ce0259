// Times the previews and the timeline strip of the real window (on the offscreen platform) and
// prints one line of figures for scripts/bench.
//
//   bench_previews preview FILE SECONDS ROUNDS   the median ms from typing Start to the frame on
//                                                screen, and of the raw ffmpeg command for that
//                                                frame, run in alternation: "window raw"
//   bench_previews strip FILE ROUNDS             median ms from the file's loading to its first
//                                                thumbnail and to the whole strip: "first whole"
//   bench_previews waveform FILE ROUNDS          median ms from the file's loading to the whole
//                                                waveform
//   bench_previews drag FILE SECONDS             the start handle dragged to and fro by the
//                                                pointer every 16 ms: the longest ms the window's
//                                                thread went without its 2 ms timer, the pictures
//                                                shown meanwhile, the most ffmpeg runs any shown
//                                                picture was behind and the longest ms from a
//                                                place's run to its picture: "stall pictures lag wait"
//   bench_previews memory FILE                   kB that the loading and the whole strip added to
//                                                the resident set
//   bench_previews note FILE ROUNDS              median ms from the file's loading to the keyframe
//                                                note, and of the reads it waits for run directly
//                                                as the window runs them, in alternation: "window raw"
//
// A message box, a file the window does not read, or a run of over twenty minutes ends it with a
// message and status 1.

#include "app.h"
#include "config.h"
#include "encoder_settings.h"
#include "ffmpeg_version.h"
#include "first_paint.h"
#include "frame_preview.h"
#include "frames.h"
#include "header_trace.h"
#include "keyframes.h"
#include "preview_feed.h"
#include "range_editor.h"
#include "seconds_slider.h"
#include "smart_cut.h"
#include "source_facts.h"
#include "strip_feed.h"
#include "timecode.h"
#include "tool_runner.h"
#include "watchdog.h"
#include "window_steps.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using window_steps::child;
using window_steps::type_into;

namespace {

using namespace velmora;

constexpr int DRAG_STEP_MS = 16;
constexpr int STALL_TICK_MS = 2;

// Runs the event loop until the condition holds, looking each time the loop has handled what came
// and is about to sleep, so the window's thread sleeps while it waits (processEvents with a time
// limit never sleeps: it ignores WaitForMoreEvents). main's deadline ends a wait that never does.
void wait_until(const std::function<bool()>& done) {
    if (done())
        return;
    QEventLoop loop;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (done())
            loop.quit();
    });
    loop.exec();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double milliseconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

void show_painted(QWidget& window) {
    window.show();
    bool painted = false;
    new AfterFirstPaint(&window, [&] { painted = true; });
    wait_until([&] { return painted; });
}

// A window that has shown itself; the file dropped on it, read, and its previews and strip done.
class LoadedWindow {
public:
    explicit LoadedWindow(const QString& path) {
        show_painted(_window);
        watchdog::drop_to_read(_window, path);
        wait_until([&] { return !child<ToolRunner>(_window, "probe_runner")->busy(); });
        wait_until([&] { return idle(); });
    }

    VelmoraApp& window() { return _window; }

    bool idle() {
        return !child<PreviewFeed>(_window, "start_feed")->busy() && !child<PreviewFeed>(_window, "end_feed")->busy() &&
               !child<StripFeed>(_window, "strip_feed")->busy();
    }

private:
    VelmoraApp _window;
};

double raw_run(const QStringList& command) {
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start(command.first(), command.mid(1));
    ffmpeg.waitForFinished(-1);
    ffmpeg.readAllStandardOutput();
    return milliseconds(timer);
}

int bench_preview(const QString& path, double seconds, int rounds) {
    LoadedWindow loaded(path);
    VelmoraApp& window = loaded.window();
    auto* field = child<QLineEdit>(window, "start_entry");
    auto* preview = child<FramePreview>(window, "start_preview");
    auto* feed = child<PreviewFeed>(window, "start_feed");
    const Tools tools = find_tools();
    std::vector<double> window_ms;
    std::vector<double> raw_ms;
    for (int round = 0; round < rounds; ++round) {
        // Two frames apart, so that each round asks for another frame than the one shown.
        const double at = round % 2 ? seconds + 0.08 : seconds;
        const auto in_window = [&] {
            bool shown = false;
            const QMetaObject::Connection watch =
                QObject::connect(feed, &PreviewFeed::shown, [&](double, bool exact) { shown = exact; });
            QElapsedTimer timer;
            timer.start();
            type_into(*field, format_time(at));
            wait_until([&] { return shown; });
            preview->repaint();
            window_ms.push_back(milliseconds(timer));
            QObject::disconnect(watch);
        };
        const auto raw = [&] {
            raw_ms.push_back(raw_run(
                build_frame_command(tools, path, parse_time(format_time(at)), preview->picture_box(), Seek::Exact)));
        };
        if (round % 2) {
            raw();
            in_window();
        } else {
            in_window();
            raw();
        }
    }
    QTextStream(stdout) << median(window_ms) << ' ' << median(raw_ms) << '\n';
    return 0;
}

// From the file's loading, which reports both handles' places, to the strip's first picture and
// to its end, in a new window each round, so that nothing is kept from the round before.
int bench_strip(const QString& path, int rounds, bool waveform) {
    std::vector<double> first_ms;
    std::vector<double> whole_ms;
    for (int round = 0; round < rounds; ++round) {
        auto window = std::make_unique<VelmoraApp>();
        show_painted(*window);
        auto* range = child<RangeEditor>(*window, "range_frame");
        auto* feed = child<StripFeed>(*window, "strip_feed");
        QElapsedTimer since_load;
        double first = -1.0;
        double whole = -1.0;
        QObject::connect(range, &RangeEditor::handle_moved, [&] {
            if (!since_load.isValid())
                since_load.start();
        });
        QObject::connect(feed, &StripFeed::thumbnail_shown, [&] {
            if (first < 0.0)
                first = milliseconds(since_load);
        });
        QObject::connect(feed, &StripFeed::completed, [&] { whole = milliseconds(since_load); });
        watchdog::drop_to_read(*window, path);
        wait_until([&] { return whole >= 0.0; });
        first_ms.push_back(first);
        whole_ms.push_back(whole);
    }
    QTextStream out(stdout);
    if (waveform)
        out << median(whole_ms) << '\n';
    else
        out << median(first_ms) << ' ' << median(whole_ms) << '\n';
    return 0;
}

// What the note waits for after a load, as the window runs them side by side: the keyframe
// listing of the stretch around Start (the whole file's, for a short file), and the frame-accurate
// cut's test of ffmpeg, which tells whether a copy starts where the note says.
class NoteReads {
public:
    NoteReads(const Tools& tools, const QString& path, double duration)
        : _capability(capability_command(tools, path, _capability_folder)) {
        const std::vector<ReadInterval> stretches = keyframe_stretches(duration, 0.0, duration);
        _listing = build_keyframe_command(tools, path, _folder.filePath(QStringLiteral("keyframes.csv")),
                                          stretches.empty() ? std::nullopt : std::optional(stretches.front()));
    }

    double run() {
        QElapsedTimer timer;
        timer.start();
        QProcess listing;
        listing.setStandardOutputFile(QProcess::nullDevice());
        listing.start(_listing.first(), _listing.mid(1));
        QProcess test;
        test.start(_capability.first(), _capability.mid(1));
        test.waitForFinished(-1);
        test.readAll();
        listing.waitForFinished(-1);
        return milliseconds(timer);
    }

private:
    // The test of ffmpeg the window runs for the file: its facts and headers are read here first,
    // as the window reads them before the test.
    static QStringList capability_command(const Tools& tools, const QString& path,
                                          const std::shared_ptr<QTemporaryDir>& folder) {
        const SourceFacts facts = read_source_facts(tools, path).value();
        const HeaderTrace headers = read_header_trace(tools, path, facts.video->codec).value();
        const QStringList encoder =
            matching_encoder_args(*facts.video, headers, read_ffmpeg_version(tools).value()).value();
        return capability_read(tools, facts, encoder, folder).request->command;
    }

    QTemporaryDir _folder;
    std::shared_ptr<QTemporaryDir> _capability_folder = std::make_shared<QTemporaryDir>();
    QStringList _listing;
    QStringList _capability;
};

// In a new window each round, from the file's loading, which reports both handles' places, to the
// note under Lossless, against the same reads run directly.
int bench_note(const QString& path, int rounds) {
    NoteReads raw(find_tools(), path, probe_media(path).duration);
    std::vector<double> window_ms;
    std::vector<double> raw_ms;
    const auto in_window = [&] {
        auto window = std::make_unique<VelmoraApp>();
        show_painted(*window);
        auto* note = child<QLabel>(*window, "keyframe_note");
        QElapsedTimer since_load;
        QObject::connect(child<RangeEditor>(*window, "range_frame"), &RangeEditor::handle_moved, [&] {
            if (!since_load.isValid())
                since_load.start();
        });
        watchdog::drop_to_read(*window, path);
        wait_until([&] { return !note->text().isEmpty(); });
        window_ms.push_back(milliseconds(since_load));
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2) {
            raw_ms.push_back(raw.run());
            in_window();
        } else {
            in_window();
            raw_ms.push_back(raw.run());
        }
    }
    QTextStream(stdout) << median(window_ms) << ' ' << median(raw_ms) << '\n';
    return 0;
}

QPoint handle_centre(SecondsSlider& slider) {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.value();
    option.sliderValue = slider.value();
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider).center();
}

void send_mouse(SecondsSlider& slider, QEvent::Type type, const QPoint& at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(at), QPointF(slider.mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(&slider, &event);
}

int bench_drag(const QString& path, double seconds) {
    LoadedWindow loaded(path);
    VelmoraApp& window = loaded.window();
    auto* slider = child<SecondsSlider>(window, "start_slider");
    auto* feed = child<PreviewFeed>(window, "start_feed");
    struct Run {
        double at;
        QElapsedTimer since;
    };
    std::vector<Run> runs;
    int pictures = 0;
    int most_behind = 0;
    double longest_wait = 0.0;
    QObject::connect(feed, &PreviewFeed::requested, [&](double at, bool) {
        runs.push_back({at, {}});
        runs.back().since.start();
    });
    QObject::connect(feed, &PreviewFeed::shown, [&](double at, bool) {
        ++pictures;
        const auto shown = std::find_if(runs.rbegin(), runs.rend(), [at](const Run& run) { return run.at == at; });
        if (shown == runs.rend())
            return;
        most_behind = std::max(most_behind, int(shown - runs.rbegin()));
        longest_wait = std::max(longest_wait, milliseconds(shown->since));
    });

    QElapsedTimer since_tick;
    qint64 longest_ns = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest_ns = std::max(longest_ns, since_tick.nsecsElapsed());
        since_tick.restart();
    });

    const int steps = int(seconds * 1000 / DRAG_STEP_MS);
    const int left = handle_centre(*slider).x();
    const int span = slider->width() - 2 * left;
    const int y = slider->height() / 2;
    int step = 0;
    bool dragged = false;
    QTimer mover;
    mover.setTimerType(Qt::PreciseTimer);
    QObject::connect(&mover, &QTimer::timeout, [&] {
        // To and fro twice over the track.
        const double phase = double(step) / steps * 4.0;
        const double fraction = phase - 2.0 * std::floor(phase / 2.0);
        const int x = left + int((fraction <= 1.0 ? fraction : 2.0 - fraction) * span);
        send_mouse(*slider, QEvent::MouseMove, {x, y});
        if (++step > steps) {
            send_mouse(*slider, QEvent::MouseButtonRelease, {x, y});
            mover.stop();
            dragged = true;
        }
    });
    send_mouse(*slider, QEvent::MouseButtonPress, {left, y});
    since_tick.start();
    tick.start(STALL_TICK_MS);
    mover.start(DRAG_STEP_MS);
    wait_until([&] { return dragged; });
    tick.stop();
    wait_until([&] { return loaded.idle(); });
    QTextStream(stdout) << longest_ns / 1e6 << ' ' << pictures << ' ' << most_behind << ' ' << longest_wait << '\n';
    return 0;
}

qint64 resident_kb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/status");
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    qFatal("no VmRSS");
}

int bench_memory(const QString& path) {
    VelmoraApp window;
    show_painted(window);
    const qint64 before = resident_kb();
    auto* feed = child<StripFeed>(window, "strip_feed");
    bool whole = false;
    QObject::connect(feed, &StripFeed::completed, [&] { whole = true; });
    watchdog::drop_to_read(window, path);
    wait_until([&] { return whole; });
    window.repaint();
    QTextStream(stdout) << resident_kb() - before << '\n';
    return 0;
}

int usage() {
    QTextStream(stderr) << "usage: bench_previews preview FILE SECONDS ROUNDS | {strip,waveform} FILE ROUNDS | "
                           "drag FILE SECONDS | memory FILE | note FILE ROUNDS\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const watchdog::Deadline deadline(std::chrono::minutes(20));
    const watchdog::BoxGuard boxes;
    const QStringList args = application.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString& mode = args[0];
    if (mode == QLatin1String("preview") && args.size() == 4)
        return bench_preview(args[1], args[2].toDouble(), args[3].toInt());
    if ((mode == QLatin1String("strip") || mode == QLatin1String("waveform")) && args.size() == 3)
        return bench_strip(args[1], args[2].toInt(), mode == QLatin1String("waveform"));
    if (mode == QLatin1String("drag") && args.size() == 3)
        return bench_drag(args[1], args[2].toDouble());
    if (mode == QLatin1String("memory") && args.size() == 2)
        return bench_memory(args[1]);
    if (mode == QLatin1String("note") && args.size() == 3)
        return bench_note(args[1], args[2].toInt());
    return usage();
}
