/*
 * Turns ToolRunner's callbacks into blocking calls by running a nested event loop until the
 * outcome is reported.
 */
#include "tool_wait.h"

#include "child_process.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace velmora {

Result<ToolExit> run_and_wait(const Result<ToolRequest>& request, const QString& fallback) {
    return clean_exit(wait_for_run(request), fallback);
}

Result<ToolExit> wait_for_run(const Result<ToolRequest>& request) {
    ToolRunner runner;
    // The runner is its own context object, so the context lives through the wait and the report
    // gets through.
    return wait_for_result<ToolExit>([&](auto report) { runner.start(request, &runner, std::move(report)); });
}

Result<ToolExit> clean_exit(const Result<ToolExit>& run, const QString& fallback) {
    // A run that already failed, by its time limit say, keeps its own error.
    if (run && !run->clean)
        return Failure{detail::failure_message(run->errors, fallback)};
    return run;
}

ToolRequest collecting_request(QStringList command) {
    ToolRequest request;
    request.command = std::move(command);
    return request;
}

Result<> wait_for_report(const std::function<void(std::function<void()> done)>& start) {
    if (!QCoreApplication::instance())
        return Failure{QStringLiteral("Running a tool and waiting for it needs a QCoreApplication.")};
    QEventLoop loop;
    // Quitting a loop before exec has no effect, so a done called inside start would leave exec
    // waiting forever.
    start([&loop] { loop.quit(); });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return {};
}

} // namespace velmora
