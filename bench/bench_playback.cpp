// Times stepping, playing and zooming in the real window (on the offscreen platform) and prints
// one line of figures for scripts/bench.
//
//   bench_playback step FILE SECONDS ROUNDS   Start put at SECONDS, then frame steps inside the
//                                             stretch read for it, from the press to the picture
//                                             painted (median and longest ms); then Start put in
//                                             stretches not read yet, against ffmpeg's command for
//                                             that exact frame alone, in alternation:
//                                             "inside_median inside_longest unread raw"
//   bench_playback play FILE FROM SECONDS ROUNDS   Play pressed with Start at FROM and End SECONDS
//                                             later: ms to the first picture painted (median), and
//                                             the pictures shown and passed over in the last play:
//                                             "start shown dropped"
//   bench_playback zoom FILE                  Ctrl+wheel into the strip and the wheel panning it,
//                                             an event every 16 ms: the longest ms the window's
//                                             thread went without its 2 ms timer, and the ms from
//                                             the last event to the zoomed strip's pictures:
//                                             "stall pictures"
//   bench_playback sync FILE SECONDS          Play from the start for SECONDS with sound, while parec
//                                             records the default sink's monitor: for each beep, the
//                                             ms from its being heard to the frame of its second shown
//                                             (a picture late is positive): "median most_apart"
//   bench_playback store FILE PLACES          Start put at PLACES places over the file, each step
//                                             reading its stretch: the most bytes the frame store
//                                             held, and its budget: "most budget"
//
// A message box, a file the window does not read, or a run of over twenty minutes ends it.

#include "app.h"
#include "first_paint.h"
#include "frame_preview.h"
#include "frame_store.h"
#include "frames.h"
#include "keyframe_reader.h"
#include "player.h"
#include "preview_feed.h"
#include "strip_feed.h"
#include "timecode.h"
#include "timeline_strip.h"
#include "tool_runner.h"
#include "viewer.h"
#include "watchdog.h"
#include "window_steps.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using window_steps::child;
using window_steps::type_into;

namespace {

using namespace velmora;

constexpr int EVENT_STEP_MS = 16;
constexpr int STALL_TICK_MS = 2;

void wait_until(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void pause_for(int ms) {
    QElapsedTimer timer;
    timer.start();
    wait_until([&] { return timer.elapsed() >= ms; });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double milliseconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// The window at 1920×1080, shown, with the file read, its keyframes listed and its pictures in.
class LoadedWindow {
public:
    explicit LoadedWindow(const QString& path) {
        _window.resize(1920, 1080);
        _window.show();
        bool painted = false;
        new AfterFirstPaint(&_window, [&] { painted = true; });
        wait_until([&] { return painted; });
        watchdog::drop_to_read(_window, path);
        wait_until([&] { return !child<ToolRunner>(_window, "probe_runner")->busy(); });
        wait_until([&] { return idle() && !child<KeyframeReader>(_window, "keyframe_reader")->busy(); });
    }

    VelmoraApp& window() { return _window; }
    bool idle() {
        return !child<PreviewFeed>(_window, "start_feed")->busy() && !child<PreviewFeed>(_window, "end_feed")->busy() &&
               !child<StripFeed>(_window, "strip_feed")->busy() && !child<FrameStore>(_window, "frame_store")->busy();
    }

private:
    VelmoraApp _window;
};

// From an action to the exact frame of Start painted in its preview and in the viewer.
double time_to_picture(VelmoraApp& window, const std::function<void()>& action) {
    auto* feed = child<PreviewFeed>(window, "start_feed");
    bool shown = false;
    const QMetaObject::Connection watch =
        QObject::connect(feed, &PreviewFeed::shown, [&](double, bool exact) { shown = shown || exact; });
    QElapsedTimer timer;
    timer.start();
    action();
    wait_until([&] { return shown; });
    child<FramePreview>(window, "start_preview")->repaint();
    child<Viewer>(window, "viewer")->repaint();
    QObject::disconnect(watch);
    return milliseconds(timer);
}

double raw_run(const QStringList& command) {
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start(command.first(), command.mid(1));
    ffmpeg.waitForFinished(-1);
    ffmpeg.readAllStandardOutput();
    return milliseconds(timer);
}

int bench_step(const QString& path, double seconds, int rounds) {
    LoadedWindow loaded(path);
    VelmoraApp& window = loaded.window();
    auto* field = child<QLineEdit>(window, "start_entry");
    time_to_picture(window, [&] { type_into(*field, format_time(seconds)); });
    wait_until([&] { return loaded.idle(); });
    std::vector<double> inside;
    for (int round = 0; round < rounds; ++round) {
        // Five on, five back: the steps stay inside the stretch read.
        const char* button = (round / 5) % 2 ? "start_frame_back" : "start_frame_forward";
        inside.push_back(time_to_picture(window, [&] { child<QPushButton>(window, button)->click(); }));
    }
    const double longest = *std::max_element(inside.begin(), inside.end());
    auto* store = child<FrameStore>(window, "frame_store");
    const Tools tools = find_tools();
    const QSize box = child<Viewer>(window, "viewer")
                          ->picture_box()
                          .expandedTo(child<FramePreview>(window, "start_preview")->picture_box());
    std::vector<double> unread;
    std::vector<double> raw;
    const double duration = child<TimelineStrip>(window, "timeline")->view_length();
    for (int round = 0; round < rounds; ++round) {
        // Apart by more than a stretch and from each end, so that each lies in one not read before.
        const double at = std::fmod(1.5 + 11.3 * round, duration - 2.0);
        if (store->first_from(at, false))
            continue;
        const auto in_window = [&] {
            unread.push_back(time_to_picture(window, [&] { type_into(*field, format_time(at)); }));
            wait_until([&] { return loaded.idle(); });
        };
        const auto alone = [&] { raw.push_back(raw_run(build_frame_command(tools, path, at, box, Seek::Exact))); };
        round % 2 ? (alone(), in_window()) : (in_window(), alone());
    }
    QTextStream(stdout) << median(inside) << ' ' << longest << ' ' << median(unread) << ' ' << median(raw) << '\n';
    return 0;
}

int bench_play(const QString& path, double from, double seconds, int rounds) {
    LoadedWindow loaded(path);
    VelmoraApp& window = loaded.window();
    type_into(*child<QLineEdit>(window, "end_entry"), format_time(from + seconds));
    type_into(*child<QLineEdit>(window, "start_entry"), format_time(from));
    wait_until([&] { return loaded.idle(); });
    auto* player = child<Player>(window, "player");
    std::vector<double> starts;
    for (int round = 0; round < rounds; ++round) {
        bool pictured = false;
        const QMetaObject::Connection watch = QObject::connect(player, &Player::picture, [&] { pictured = true; });
        QElapsedTimer timer;
        timer.start();
        child<QPushButton>(window, "play_btn")->click();
        wait_until([&] { return pictured; });
        child<Viewer>(window, "viewer")->repaint();
        starts.push_back(milliseconds(timer));
        QObject::disconnect(watch);
        wait_until([&] { return !player->playing(); });
    }
    QTextStream(stdout) << median(starts) << ' ' << player->shown_frames() << ' ' << player->dropped_frames() << '\n';
    return 0;
}

void send_wheel(TimelineStrip& strip, int notches, Qt::KeyboardModifiers modifiers) {
    const QPointF at(strip.width() * 0.4, strip.height() / 2.0);
    QWheelEvent event(at, strip.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&strip, &event);
}

int bench_zoom(const QString& path) {
    LoadedWindow loaded(path);
    VelmoraApp& window = loaded.window();
    auto* strip = child<TimelineStrip>(window, "timeline");
    auto* feed = child<StripFeed>(window, "strip_feed");
    QElapsedTimer since_tick;
    qint64 longest_ns = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest_ns = std::max(longest_ns, since_tick.nsecsElapsed());
        since_tick.restart();
    });
    constexpr int ZOOMS = 30;
    constexpr int PANS = 20;
    int step = 0;
    QElapsedTimer since_last;
    QTimer events;
    events.setTimerType(Qt::PreciseTimer);
    QObject::connect(&events, &QTimer::timeout, [&] {
        send_wheel(*strip, step < ZOOMS ? 1 : -1, step < ZOOMS ? Qt::ControlModifier : Qt::NoModifier);
        if (++step == ZOOMS + PANS) {
            events.stop();
            since_last.start();
        }
    });
    since_tick.start();
    tick.start(STALL_TICK_MS);
    events.start(EVENT_STEP_MS);
    wait_until([&] { return since_last.isValid() && since_last.elapsed() > 100 && !feed->busy(); });
    const double pictures = milliseconds(since_last);
    tick.stop();
    QTextStream(stdout) << longest_ns / 1e6 << ' ' << pictures << '\n';
    return 0;
}

// The first sample of each beep in what parec recorded, as the time it was heard: a beep is a
// louder tone than the one between them, and starts where a 5 ms window's level first rises by half.
std::vector<double> beeps_heard(const std::vector<std::pair<qint64, QByteArray>>& chunks, int rate) {
    std::vector<double> heard;
    double quiet = -1.0;
    double last = -10.0;
    for (const auto& [arrived_ns, pcm] : chunks) {
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        const qsizetype count = pcm.size() / 2;
        const int window = rate / 200;
        for (qsizetype start = 0; start + window <= count; start += window) {
            double sum = 0.0;
            for (int i = 0; i < window; ++i)
                sum += double(samples[start + i]) * samples[start + i];
            const double level = std::sqrt(sum / window);
            const double at = double(arrived_ns) / 1e9 - double(count - start) / rate;
            if (quiet < 0.0 && level > 100.0)
                quiet = level;
            if (quiet > 0.0 && level > 1.5 * quiet && at - last > 0.5) {
                heard.push_back(at);
                last = at;
            }
        }
    }
    return heard;
}

int bench_sync(const QString& path, double seconds) {
    constexpr int RATE = 48000;
    LoadedWindow loaded(path);
    VelmoraApp& window = loaded.window();
    // Start moved last, so that Play plays from it: away from the file's start and back.
    type_into(*child<QLineEdit>(window, "end_entry"), format_time(seconds));
    type_into(*child<QLineEdit>(window, "start_entry"), format_time(1.0));
    type_into(*child<QLineEdit>(window, "start_entry"), format_time(0.0));
    wait_until([&] { return loaded.idle(); });
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<qint64, QByteArray>> recorded;
    QProcess parec;
    QObject::connect(&parec, &QProcess::readyReadStandardOutput,
                     [&] { recorded.emplace_back(clock.nsecsElapsed(), parec.readAllStandardOutput()); });
    parec.start(QStringLiteral("parec"), {QStringLiteral("--device=@DEFAULT_MONITOR@"), QStringLiteral("--raw"),
                                          QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                                          QStringLiteral("--rate=48000"), QStringLiteral("--latency-msec=5")});
    parec.waitForStarted();
    pause_for(500);
    auto* player = child<Player>(window, "player");
    std::vector<std::pair<double, double>> shown;
    QObject::connect(player, &Player::picture, [&](const QImage&, double at) {
        child<Viewer>(window, "viewer")->repaint();
        shown.emplace_back(at, double(clock.nsecsElapsed()) / 1e9);
    });
    child<QPushButton>(window, "play_btn")->click();
    wait_until([&] { return !player->playing(); });
    pause_for(300);
    parec.kill();
    parec.waitForFinished();
    const std::vector<double> heard = beeps_heard(recorded, RATE);

    // Each beep heard goes with the frame of a whole second shown nearest to it.
    std::vector<double> whole_seconds;
    for (const auto& [at, wall] : shown)
        if (std::abs(at - std::round(at)) < 0.02)
            whole_seconds.push_back(wall);
    std::vector<double> apart;
    for (const double beep : heard) {
        const auto nearest = std::min_element(whole_seconds.begin(), whole_seconds.end(), [beep](double a, double b) {
            return std::abs(a - beep) < std::abs(b - beep);
        });
        if (nearest != whole_seconds.end() && std::abs(*nearest - beep) < 0.5)
            apart.push_back((*nearest - beep) * 1000.0);
    }
    if (apart.empty())
        watchdog::give_up(QStringLiteral("no beep heard: is a sound server running with a monitor to record?"));
    const auto most =
        std::max_element(apart.begin(), apart.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
    QTextStream(stdout) << median(apart) << ' ' << *most << '\n';
    return 0;
}

int bench_store(const QString& path, int places) {
    LoadedWindow loaded(path);
    VelmoraApp& window = loaded.window();
    auto* store = child<FrameStore>(window, "frame_store");
    auto* field = child<QLineEdit>(window, "start_entry");
    const double duration = child<TimelineStrip>(window, "timeline")->view_length();
    qint64 most = store->bytes();
    QObject::connect(store, &FrameStore::frames_arrived, [&] { most = std::max(most, store->bytes()); });
    for (int place = 0; place < places; ++place) {
        type_into(*field, format_time(duration * (place + 0.5) / places));
        // Past the middle of its stretch: the next one is read ahead too.
        for (int step = 0; step < 3; ++step)
            child<QPushButton>(window, "start_frame_forward")->click();
        wait_until([&] { return loaded.idle(); });
    }
    QTextStream(stdout) << most << ' ' << FrameStore::BUDGET_BYTES << '\n';
    return 0;
}

int usage() {
    QTextStream(stderr) << "usage: bench_playback step FILE SECONDS ROUNDS | play FILE FROM SECONDS ROUNDS | "
                           "zoom FILE | sync FILE SECONDS | store FILE PLACES\n";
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
    if (mode == QLatin1String("step") && args.size() == 4)
        return bench_step(args[1], args[2].toDouble(), args[3].toInt());
    if (mode == QLatin1String("play") && args.size() == 5)
        return bench_play(args[1], args[2].toDouble(), args[3].toDouble(), args[4].toInt());
    if (mode == QLatin1String("zoom") && args.size() == 2)
        return bench_zoom(args[1]);
    if (mode == QLatin1String("sync") && args.size() == 3)
        return bench_sync(args[1], args[2].toDouble());
    if (mode == QLatin1String("store") && args.size() == 3)
        return bench_store(args[1], args[2].toInt());
    return usage();
}
