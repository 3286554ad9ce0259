#pragma once

#include "result.h"
#include "tool_runner.h"

namespace velmora {

// Runs a request through a ToolRunner and waits for its outcome in an event loop of its own that
// lets no user input through: for the reads a frame-accurate cut plans from, where the caller has
// nothing to do until they are done (tests, the bench, a worker). Needs a QCoreApplication. A run
// that does not end cleanly fails with its error output, or with fallback when it wrote none.
Result<ToolExit> run_and_wait(const Result<ToolRequest>& request, const QString& fallback);

// A request whose output the runner keeps and hands over at the end.
ToolRequest collecting_request(QStringList command);

} // namespace velmora
