#include "child_process.h"
#include "ffmpeg_job.h"
#include "result.h"

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <optional>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace velmora {

namespace {

// How soon the worker notices a cancel, and how long the program's end may wait for a worker.
constexpr int POLL_MS = 50;
// How long a cancelled child may take to end by itself before it is killed.
constexpr int STOP_GRACE_MS = 1500;

// A worker runs on after the window has closed, while the program tears down Qt and its statics.
// So a worker uses Qt only while it holds a pass; when the program ends, the gate waits for the
// passes in use and then stays shut. Workers stay parked in it until the process is gone, which
// takes their child trees with it.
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
        detail::ChildTree tree;
        // A start failure is reported as it is, even after a cancel: the user learns why.
        if (!tree.start(ffmpeg, cmd))
            return Failure{detail::start_failure_message(ffmpeg)};
        detail::BoundedOutput errors;
        wait_for_end(ffmpeg, tree, errors, pass);
        if (cancelled)
            return Failure{QStringLiteral("Cancelled")};
        // The commands let ffmpeg print errors only. It still exits with status 0 when nothing
        // but its last writes fail (the file's trailer on a full disk), leaving a file that does
        // not play: error lines after a clean exit are a failure too.
        const QString error_text = detail::decode_output(errors.bytes()).trimmed();
        if (detail::exited_cleanly(ffmpeg) && error_text.isEmpty())
            return {};
        return Failure{detail::failure_message(error_text, QStringLiteral("FFmpeg failed"))};
    }

    // Only this thread touches the child, so a stop request can never reach a reaped process. A
    // child that ignores the request to stop is killed after STOP_GRACE_MS.
    void wait_for_end(QProcess& ffmpeg, detail::ChildTree& tree, detail::BoundedOutput& errors,
                      GatePass& pass) const {
        std::optional<std::chrono::steady_clock::time_point> stop_requested;
        bool killed = false;
        for (;;) {
            if (cancelled && !stop_requested) {
                tree.request_stop();
                stop_requested = std::chrono::steady_clock::now();
            }
            if (stop_requested && !killed &&
                std::chrono::steady_clock::now() - *stop_requested >= std::chrono::milliseconds(STOP_GRACE_MS)) {
                tree.kill();
                killed = true;
            }
            const bool finished = ffmpeg.waitForFinished(POLL_MS) || ffmpeg.state() == QProcess::NotRunning;
            errors.append(ffmpeg.readAllStandardError());
            if (finished)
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
