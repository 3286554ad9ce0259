#include "tool_runner.h"

#include "child_process.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

namespace velmora {

namespace {

// A killed child normally ends at once; only the runner's own end waits for that, so that no
// QProcess is destroyed while its child still runs.
constexpr int REAP_MS = 3000;

QString program_name(const QStringList& command) {
    return QFileInfo(command.value(0)).fileName();
}

QString exception_text(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

} // namespace

// One request: the QObject that owns its program's run. It is released once it has reported or
// been abandoned and its child has ended, so a killed child is reaped without waiting for it.
class ToolRunner::Run : public QObject {
public:
    Run(ToolRunner& runner, QObject* context, Finished on_finished)
        : QObject(&runner), _runner(runner), _context(context), _on_finished(std::move(on_finished)) {
        _limit.setSingleShot(true);
        connect(&_limit, &QTimer::timeout, this, [this] { time_out(); });
    }

    ~Run() override {
        QObject::disconnect(&_process, nullptr, this, nullptr);
        if (_process.state() != QProcess::NotRunning) {
            _tree.kill();
            _process.waitForFinished(REAP_MS);
        }
    }

    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void start(const ToolRequest& request) {
        _request = request;
        connect(&_process, &QProcess::readyReadStandardOutput, this, [this] { take_output(); });
        connect(&_process, &QProcess::readyReadStandardError, this, [this] { take_errors(); });
        connect(&_process, &QProcess::finished, this, [this] { child_ended(); });
        // Qt tells of a failed start inside QProcess::start or, on Linux, later from the event loop.
        connect(&_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                refuse(Failure{detail::start_failure_message(_process)});
        });
        // Waiting for the start would hold this thread up until the child runs its program.
        if (_tree.start(_process, _request.command, detail::ChildTree::Wait::No) && _request.time_limit.count() > 0)
            _limit.start(_request.time_limit);
    }

    // Reported later, from the event loop, as every outcome is, when Qt is done with the child:
    // one abandoned meanwhile is released then.
    void refuse(const Failure& failure) {
        QMetaObject::invokeMethod(
            this,
            [this, failure] {
                report(failure);
                release_when_ended();
            },
            Qt::QueuedConnection);
    }

    void abandon() {
        _done = true;
        _limit.stop();
        _tree.kill();
        release_when_ended();
    }

private:
    void take_output() {
        const QByteArray bytes = _process.readAllStandardOutput();
        if (_done)
            return;
        if (!_request.on_output) {
            collect(bytes);
            return;
        }
        call_handler([&] {
            if (_request.split == OutputSplit::Chunks)
                _request.on_output(bytes);
            else
                split_lines(bytes);
        });
    }

    template <typename Call> void call_handler(Call&& call) {
        try {
            call();
        } catch (...) {
            fail_and_stop(QStringLiteral("Reading the output of %1 failed: %2")
                              .arg(program_name(_request.command), exception_text(std::current_exception())));
        }
    }

    void collect(const QByteArray& bytes) {
        if (_collected.size() + bytes.size() > COLLECTED_OUTPUT_LIMIT) {
            fail_and_stop(QStringLiteral("%1 wrote more than %2 MiB of output.")
                              .arg(program_name(_request.command))
                              .arg(COLLECTED_OUTPUT_LIMIT / (1024 * 1024)));
            return;
        }
        _collected += bytes;
    }

    // Stops at once when the handler abandoned the request.
    void split_lines(QByteArrayView bytes) {
        while (!bytes.isEmpty() && !_done) {
            const qsizetype end = bytes.indexOf('\n');
            const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
            const qsizetype room = LINE_LIMIT - _line.size();
            _line += piece.first(std::min(piece.size(), std::max<qsizetype>(room, 0)));
            if (end < 0)
                return;
            bytes = bytes.sliced(end + 1);
            hand_over_line();
        }
    }

    void hand_over_line() {
        if (_line.endsWith('\r'))
            _line.chop(1);
        const QByteArray line = std::exchange(_line, {});
        _request.on_output(line);
    }

    void take_errors() { _errors.append(_process.readAllStandardError()); }

    void child_ended() {
        take_output();
        take_errors();
        // A last line without a line end.
        if (!_done && _request.on_output && _request.split == OutputSplit::Lines && !_line.isEmpty())
            call_handler([this] { hand_over_line(); });
        if (!_done) {
            ToolExit exit;
            exit.clean = detail::exited_cleanly(_process);
            exit.output = std::exchange(_collected, {});
            exit.errors = detail::decode_output(_errors.bytes()).trimmed();
            report(exit);
        }
        release_when_ended();
    }

    void time_out() {
        const double seconds = double(_request.time_limit.count()) / 1000.0;
        fail_and_stop(QStringLiteral("%1 did not finish within %2 seconds.")
                          .arg(program_name(_request.command), QString::number(seconds, 'g', 6)));
    }

    void fail_and_stop(const QString& why) {
        _tree.kill();
        report(Failure{why});
    }

    // The handler runs last: it may start the runner's next request, which replaces nothing now.
    void report(const Result<ToolExit>& outcome) {
        if (_done)
            return;
        _done = true;
        _limit.stop();
        if (_runner._current == this)
            _runner._current = nullptr;
        release_when_ended();
        const Finished on_finished = std::exchange(_on_finished, {});
        if (!_context || !on_finished)
            return;
        try {
            on_finished(outcome);
        } catch (...) {
            // The outcome has been delivered; an exception must not leave the event loop.
        }
    }

    void release_when_ended() {
        if (_done && _process.state() == QProcess::NotRunning)
            deleteLater();
    }

    ToolRunner& _runner;
    const QPointer<QObject> _context;
    Finished _on_finished;
    ToolRequest _request;
    detail::ChildTree _tree;
    QProcess _process;
    detail::BoundedOutput _errors;
    QByteArray _collected;
    QByteArray _line;
    QTimer _limit;
    // Reported or abandoned: no handler is called any more.
    bool _done = false;
};

ToolRunner::ToolRunner(QObject* parent) : QObject(parent) {}

// The runs are children of the runner and go with it, killing what still runs.
ToolRunner::~ToolRunner() = default;

void ToolRunner::start(const Result<ToolRequest>& request, QObject* context, Finished on_finished) {
    cancel();
    _current = new Run(*this, context, std::move(on_finished)); // owned by this runner, its parent
    if (request)
        _current->start(request.value());
    else
        _current->refuse(Failure{request.error()});
}

void ToolRunner::cancel() {
    if (Run* run = std::exchange(_current, nullptr))
        run->abandon();
}

bool ToolRunner::busy() const {
    return _current != nullptr;
}

} // namespace velmora
