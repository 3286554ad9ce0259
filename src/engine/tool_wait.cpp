#include "tool_wait.h"

#include "child_process.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace velmora {

Result<ToolExit> run_and_wait(const Result<ToolRequest>& request, const QString& fallback) {
    if (!QCoreApplication::instance())
        return Failure{QStringLiteral("Running a tool and waiting for it needs a QCoreApplication.")};
    QEventLoop loop;
    ToolRunner runner;
    Result<ToolExit> outcome = Failure{};
    runner.start(request, &loop, [&](const Result<ToolExit>& run) {
        outcome = run;
        loop.quit();
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (outcome && !outcome->clean)
        return Failure{detail::failure_message(outcome->errors, fallback)};
    return outcome;
}

ToolRequest collecting_request(QStringList command) {
    ToolRequest request;
    request.command = std::move(command);
    return request;
}

} // namespace velmora
