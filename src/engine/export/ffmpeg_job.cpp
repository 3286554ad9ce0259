#include "ffmpeg_job.h"

#include "child_process.h"
#include "error.h"
#include "export_folder.h"
#include "result.h"

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velmora {

const QString CANCELLED = QStringLiteral("Cancelled");

namespace {

// How soon the worker notices a cancel, and how long the program's end may wait for a worker.
constexpr int POLL_MS = 50;
// How long a cancelled child may take to end by itself before it is killed.
constexpr int STOP_GRACE_MS = 1500;
// What the saved message quotes of a decoder's complaint.
constexpr qsizetype MAX_JOIN_WORDS = 200;
// ffprobe's report on one result is a few kilobytes; one past this is not read.
constexpr qsizetype MAX_PROBE_REPORT = 1024 * 1024;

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

// How one child ended.
struct ChildEnd {
    std::optional<QString> start_failure;
    bool clean = false;
    QString errors;
};

ExportReport failure(const QString& message) {
    return {false, message, {}, {}, {}};
}

} // namespace

struct FFmpegJob::State {
    State(ExportPlan export_plan, ReportCallback done, ProgressCallback progress)
        : plan(std::move(export_plan)), on_done(std::move(done)), on_progress(std::move(progress)) {}

    const ExportPlan plan;
    const ReportCallback on_done;
    const ProgressCallback on_progress;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> started{false};

    void run(GatePass& pass) { deliver(checks_result() ? export_in_own_folder(pass) : carry_out(pass)); }

    void deliver(const ExportReport& report) const {
        if (!on_done)
            return;
        try {
            on_done(report);
        } catch (...) {
            // The outcome has been delivered once; an exception must not end the program.
        }
    }

private:
    // The export's own folder while it runs; a plain command has none.
    std::unique_ptr<ExportFolder> _folder;

    bool checks_result() const { return !plan.written.isEmpty(); }

    // Left-overs of exports whose program is gone go first. What the export leaves in its folder
    // goes before the report tells of it.
    ExportReport export_in_own_folder(GatePass& pass) {
        remove_stale_exports(plan.target.output_dir);
        Result<std::unique_ptr<ExportFolder>> made = ExportFolder::make(plan.target.output_dir);
        if (!made)
            return failure(made.error());
        _folder = std::move(made).value();
        const std::optional<QString> not_created = create_files();
        ExportReport report = not_created ? failure(*not_created) : carry_out(pass);
        _folder.reset();
        return report;
    }

    // Why the files the steps write could not be created, or none.
    std::optional<QString> create_files() {
        for (const QString& file : QStringList{plan.written} + plan.intermediates) {
            if (const Result<> created = _folder->create_file(file); !created)
                return created.error();
        }
        for (const ListFile& list : plan.lists) {
            if (const Result<> created = _folder->create_file(list.name, list.text); !created)
                return created.error();
        }
        return std::nullopt;
    }

    ExportReport carry_out(GatePass& pass) {
        std::vector<StepShare> shares;
        for (const ExportStep& step : plan.steps)
            shares.push_back({step.seconds, step.cost});
        PlanProgress progress(std::move(shares));
        QStringList warnings;
        for (std::size_t index = 0; index < plan.steps.size(); ++index) {
            const ChildEnd end = run_step(index, progress, pass);
            // A start failure is reported as it is, even after a cancel: the user learns why.
            if (end.start_failure)
                return failure(*end.start_failure);
            if (cancelled)
                return failure(CANCELLED);
            if (!end.clean)
                return failure(detail::failure_message(end.errors, QStringLiteral("FFmpeg failed")));
            // ffmpeg exits with status 0 also when nothing but its last writes failed (the file's
            // trailer on a full disk): without a check of the result, its error lines decide.
            if (!checks_result() && !end.errors.isEmpty())
                return failure(end.errors);
            if (!end.errors.isEmpty())
                warnings << end.errors;
        }
        if (!checks_result())
            return {true, {}, {}, {}, {}};
        report_progress(progress.finished());
        const QString warning_text = warnings.join(u'\n');
        const std::optional<QString> problem = check_result(pass);
        if (cancelled)
            return failure(CANCELLED);
        if (problem)
            return failure(warning_text.isEmpty() ? *problem : *problem + u'\n' + warning_text);
        const Result<QString> saved =
            publish([this](const QString& name) { return _folder->move_out(plan.written, name); }, plan.target);
        if (!saved)
            return failure(saved.error());
        return {true, {}, saved.value(), warning_text, plan.note, {saved.value()}};
    }

    ChildEnd run_step(std::size_t index, PlanProgress& progress, GatePass& pass) {
        const QStringList& command = plan.steps[index].command;
        if (!on_progress)
            return run_child(command, nullptr, pass);
        ProgressParser parser;
        const auto read_progress = [&](QByteArrayView bytes) {
            for (const ProgressBlock& block : parser.feed(bytes))
                report_progress(progress.update(index, block));
        };
        return run_child(with_progress_arguments(command), read_progress, pass);
    }

    // A cancelled export reports no more progress: the window is done with it.
    void report_progress(const ExportProgress& progress) const {
        if (!on_progress || cancelled)
            return;
        try {
            on_progress(progress);
        } catch (...) {
            // A listener that fails loses its progress, not the export.
        }
    }

    // What makes the written file no result to keep, or none.
    std::optional<QString> check_result(GatePass& pass) {
        if (!_folder->in_place())
            return output_folder_removed(plan.target.output_dir);
        // Only the regular file made for the result is published, never a link or another file.
        if (!_folder->holds_own_file(plan.written))
            return QStringLiteral("The file being written was removed or replaced during the export.");
        detail::BoundedOutput report(MAX_PROBE_REPORT, 0);
        const ChildEnd end = run_child(
            build_probe_command(plan.tools, plan.written), [&report](QByteArrayView bytes) { report.append(bytes); },
            pass);
        if (end.start_failure)
            return *end.start_failure;
        const QString unreadable = QStringLiteral("The result cannot be read.");
        if (!end.clean || report.dropped() > 0)
            return unreadable;
        try {
            if (std::optional<QString> problem =
                    result_problem(parse_probe_report(plan.written, report.bytes()), plan.expected))
                return problem;
        } catch (const Error&) {
            return unreadable;
        }
        if (std::optional<QString> problem = video_packet_problem(pass))
            return problem;
        return join_problem(pass);
    }

    // Each join decodes as cleanly as the frames on either side of it.
    std::optional<QString> join_problem(GatePass& pass) {
        for (const double join : plan.expected.joins) {
            const ChildEnd end = run_child(build_join_decode_command(plan.tools, plan.written, join), nullptr, pass);
            if (end.start_failure)
                return *end.start_failure;
            if (!end.clean || !end.errors.isEmpty())
                return QStringLiteral("The result does not decode cleanly where its parts were joined: %1")
                    .arg(end.errors.section(u'\n', 0, 0).left(MAX_JOIN_WORDS));
        }
        return std::nullopt;
    }

    // Where the plan knows every frame of the video, the result's packets are read back too.
    std::optional<QString> video_packet_problem(GatePass& pass) {
        if (!plan.expected.video_frames)
            return std::nullopt;
        VideoPacketCheck check(*plan.expected.video_frames);
        const ChildEnd end = run_child(
            build_video_packet_command(plan.tools, plan.written), [&check](QByteArrayView bytes) { check.feed(bytes); },
            pass);
        if (end.start_failure)
            return *end.start_failure;
        if (!end.clean)
            return QStringLiteral("The result cannot be read.");
        return check.problem();
    }

    // Only this thread touches the child, so a stop request can never reach a reaped process. A
    // child that ignores the request to stop is killed after STOP_GRACE_MS.
    ChildEnd run_child(const QStringList& cmd, const std::function<void(QByteArrayView)>& on_output,
                       GatePass& pass) const {
        QProcess child;
        if (!on_output)
            child.setStandardOutputFile(QProcess::nullDevice());
        detail::ChildTree tree;
        if (!tree.start(child, cmd, detail::ChildTree::Wait::UntilRunning,
                        _folder ? std::optional(_folder->child_folder()) : std::nullopt))
            return {detail::start_failure_message(child), false, {}};
        detail::BoundedOutput errors;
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
            const bool finished = child.waitForFinished(POLL_MS) || child.state() == QProcess::NotRunning;
            errors.append(child.readAllStandardError());
            if (on_output)
                on_output(child.readAllStandardOutput());
            if (finished)
                break;
            pass.let_exit_through();
        }
        return {std::nullopt, detail::exited_cleanly(child), detail::decode_output(errors.bytes()).trimmed()};
    }
};

namespace {

ExportPlan single_command(QStringList cmd) {
    ExportPlan plan;
    plan.steps.push_back({std::move(cmd), 0.0, 0.0});
    return plan;
}

FFmpegJob::ReportCallback as_report_callback(FFmpegJob::Callback on_done) {
    if (!on_done)
        return {};
    return [on_done = std::move(on_done)](const ExportReport& report) { on_done(report.success, report.message); };
}

} // namespace

FFmpegJob::FFmpegJob(QStringList cmd, Callback on_done)
    : _state(std::make_shared<State>(single_command(std::move(cmd)), as_report_callback(std::move(on_done)),
                                     ProgressCallback())) {}

FFmpegJob::FFmpegJob(ExportPlan plan, ReportCallback on_done, ProgressCallback on_progress)
    : _state(std::make_shared<State>(std::move(plan), std::move(on_done), std::move(on_progress))) {}

FFmpegJob::~FFmpegJob() = default;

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
        _state->deliver(failure(QString::fromLocal8Bit(error.what())));
    }
}

void FFmpegJob::cancel() {
    _state->cancelled = true;
}

bool FFmpegJob::cancelled() const {
    return _state->cancelled;
}

} // namespace velmora
