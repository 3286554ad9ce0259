#pragma once

#include "result.h"
#include "tool_runner.h"

#include <functional>

namespace velmora {

// Runs a request through a ToolRunner and waits for its outcome in an event loop of its own that
// lets no user input through: for the reads a frame-accurate cut plans from, where the caller has
// nothing to do until they are done (tests, the bench, a worker). Needs a QCoreApplication. A run
// that does not end cleanly fails with its error output, or with fallback when it wrote none.
Result<ToolExit> run_and_wait(const Result<ToolRequest>& request, const QString& fallback);

// The outcome of a run, with one that did not end cleanly made a failure as run_and_wait does.
Result<ToolExit> clean_exit(const Result<ToolExit>& run, const QString& fallback);

// A request whose output the runner keeps and hands over at the end.
ToolRequest collecting_request(QStringList command);

// One read made by running a tool: its request, for any runner, and what the run's outcome gives.
// The window starts the request on its own runner and calls finish with the outcome; code that
// waits calls read_and_wait. Both share what the request's output handler gathers.
template <class T> struct ToolRead {
    Result<ToolRequest> request;
    std::function<Result<T>(const Result<ToolExit>& run)> finish;
};

// Starts work that calls done once, never before start has returned, and waits for that in an
// event loop of its own that lets no user input through. Fails without a QCoreApplication.
Result<> wait_for_report(const std::function<void(std::function<void()> done)>& start);

// Starts work that reports a result once, never before start has returned, and waits for that
// result as wait_for_report does.
template <class T>
Result<T> wait_for_result(const std::function<void(std::function<void(const Result<T>& result)> report)>& start) {
    Result<T> outcome = Failure{};
    const Result<> waited = wait_for_report([&](const std::function<void()>& done) {
        start([&outcome, done](const Result<T>& result) {
            outcome = result;
            done();
        });
    });
    if (!waited)
        return Failure{waited.error()};
    return outcome;
}

// The request's outcome as the runner reports it, waited for like run_and_wait's.
Result<ToolExit> wait_for_run(const Result<ToolRequest>& request);

template <class T> Result<T> read_and_wait(const ToolRead<T>& read) {
    return read.finish(wait_for_run(read.request));
}

} // namespace velmora
