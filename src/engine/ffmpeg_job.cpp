#include "child_process.h"
#include "ffmpeg_job.h"
#include "result.h"

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmora {

namespace {

// How soon the worker notices a cancel, and how long the program's end may wait for a worker.
constexpr int POLL_MS = 50;

// A worker runs on after the window has closed, while the program tears down Qt and its statics.
// So a worker uses Qt only while it holds a pass; when the program ends, the gate waits for the
// passes in use and then stays shut. Workers stay parked in it until the process is gone, their
// QProcess is never destroyed (which would kill the child), and the export runs to its end.
class ExitGate {
public:
    static ExitGate& instance();

    void enter() {
        std::unique_lock lock(_mutex);
        _changed.wait(lock, [this] { return !_closed; });
        ++_inside;
    }

    void leave() {
        {
            const std::lock_guard lock(_mutex);
            --_inside;
        }
        _changed.notify_all();
    }

    void close() {
        std::unique_lock lock(_mutex);
        _closed = true;
        _changed.wait(lock, [this] { return _inside == 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _inside = 0;
    bool _closed = false;
};

void close_exit_gate() {
    ExitGate::instance().close();
}

ExitGate& ExitGate::instance() {
    // Never destroyed: parked workers still wait on it while the program's statics go away.
    static ExitGate* const gate = [] {
        auto* const created = new ExitGate; // owned by this static for the whole run
        // The application object is torn down first; a program without one still runs atexit.
        qAddPostRoutine(close_exit_gate);
        std::atexit(close_exit_gate);
        return created;
    }();
    return *gate;
}

class GatePass {
public:
    GatePass() { ExitGate::instance().enter(); }
    ~GatePass() { ExitGate::instance().leave(); }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;

    // Does not return once the program has begun to end.
    void let_exit_through() {
        ExitGate::instance().leave();
        ExitGate::instance().enter();
    }
};

} // namespace

struct FFmpegJob::State {
    State(QStringList command, Callback callback)
        : cmd(std::move(command)), on_done(std::move(callback)) {}

    const QStringList cmd;
    const Callback on_done;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> started{false};

    void run(GatePass& pass) const { report(run_child(pass)); }

    void report(const Result<>& outcome) const {
        if (!on_done)
            return;
        try {
            on_done(outcome.ok(), outcome.error());
        } catch (...) {
            // The outcome has been delivered once; an exception must not end the program.
        }
    }

private:
    Result<> run_child(GatePass& pass) const {
        QProcess ffmpeg;
        ffmpeg.setStandardOutputFile(QProcess::nullDevice());
        detail::suppress_console_window(ffmpeg);
        // A start failure is reported as it is, even after a cancel: the user learns why.
        if (!detail::start_child(ffmpeg, cmd))
            return Failure{detail::start_failure_message(ffmpeg)};
        wait_for_end(ffmpeg, pass);
        if (cancelled)
            return Failure{QStringLiteral("Cancelled")};
        // The commands let ffmpeg print errors only. It still exits with status 0 when nothing
        // but its last writes fail (the file's trailer on a full disk), leaving a file that does
        // not play: error lines after a clean exit are a failure too.
        const QString errors = detail::error_output(ffmpeg);
        if (detail::exited_cleanly(ffmpeg) && errors.isEmpty())
            return {};
        return Failure{detail::failure_message(errors, QStringLiteral("FFmpeg failed"))};
    }

    // Only this thread touches the child, so a stop request can never reach a reaped process.
    void wait_for_end(QProcess& ffmpeg, GatePass& pass) const {
        bool stop_requested = false;
        for (;;) {
            if (cancelled && !stop_requested) {
                detail::request_stop(ffmpeg);
                stop_requested = true;
            }
            if (ffmpeg.waitForFinished(POLL_MS) || ffmpeg.state() == QProcess::NotRunning)
                return;
            pass.let_exit_through();
        }
    }
};

FFmpegJob::FFmpegJob(QStringList cmd, Callback on_done)
    : _state(std::make_shared<State>(std::move(cmd), std::move(on_done))) {}

FFmpegJob::~FFmpegJob() = default;

const QStringList& FFmpegJob::cmd() const {
    return _state->cmd;
}

void FFmpegJob::start() {
    if (_state->started.exchange(true))
        return;
    ExitGate::instance(); // sets up the exit hooks here on the UI thread, before a worker runs
    try {
        std::thread([state = _state]() mutable {
            GatePass pass;
            state->run(pass);
            state.reset(); // the last owner may be this thread; release while holding the pass
        }).detach();
    } catch (const std::system_error& error) {
        _state->report(Failure{QString::fromLocal8Bit(error.what())});
    }
}

void FFmpegJob::cancel() {
    _state->cancelled = true;
}

bool FFmpegJob::cancelled() const {
    return _state->cancelled;
}

} // namespace velmora
