#pragma once

#include "result.h"

#include <QString>

#include <optional>
#include <utility>

// Whether a range can be exported from a file, decided before anything runs.
namespace velmora {

// Why no cut can begin at start: before the file's start, or, in a file of known length (above
// 0), at or after its end. None when one can. In the words shown to the user.
std::optional<QString> start_refusal(double start, double file_duration);

// Start must be one that start_refusal lets through, and End must lie after it. An End past the
// end of a file of known length is brought back to it: the End field shows the end rounded to
// milliseconds, which may lie just past it. A file whose length is unknown is exported to the End
// asked for. Fails with the words shown to the user.
Result<std::pair<double, double>> checked_range(double start, double end, double file_duration);

} // namespace velmora
