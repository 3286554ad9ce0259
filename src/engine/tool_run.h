#pragma once

#include "result.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmora::detail {

// Receives a child's output as it arrives; a reader keeps only what it has checked.
using OutputHandler = std::function<void(QByteArrayView chunk)>;

// Runs an ffprobe or ffmpeg command that reads a file to its end and waits for it, handing its
// standard output, and its error output when on_errors is set, to the handlers as they arrive.
// Without on_errors the first lines of the error output become the failure message of a child
// that exits with an error, or fallback when it wrote none.
Result<> run_tool(const QStringList& cmd, const OutputHandler& on_output, const OutputHandler& on_errors,
                  const QString& fallback);

} // namespace velmora::detail
