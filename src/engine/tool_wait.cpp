/*
 * Waits for tool runs in a nested event loop and turns an exit that was not clean into a failure
 * that carries the tool's error text.
 */
#include "tool_wait.h"

#include "child_process.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace velmora {

Result<ToolExit> run_and_wait(const Result<ToolRequest>& request, const QString& fallback) {
    return read_and_wait(ToolRead<ToolExit>{
        request, [&fallback](const Result<ToolExit>& run) { return clean_exit(run, fallback); }});
}

// A run that already failed passes through unchanged; only one that ended without being clean
// becomes a Failure here.
Result<ToolExit> clean_exit(const Result<ToolExit>& run, const QString& fallback) {
    if (run && !run->clean)
        return Failure{detail::failure_message(run->errors, fallback)};
    return run;
}

ToolRequest collecting_request(QStringList command) {
    ToolRequest request;
    request.command = std::move(command);
    return request;
}

// start must hand done on to a later event: quitting a loop that does not run yet has no effect,
// and exec would then go on waiting.
Result<> wait_for_report(const std::function<void(std::function<void()> done)>& start) {
    if (!QCoreApplication::instance())
        return Failure{QStringLiteral("Running a tool and waiting for it needs a QCoreApplication.")};
    QEventLoop loop;
    start([&loop] { loop.quit(); });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return {};
}

} // namespace velmora
