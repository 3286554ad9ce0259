#pragma once

#include "result.h"

#include <utility>

// Whether a range can be exported from a file, decided before anything runs.
namespace velmora {

// End must lie after Start. A file of known length (above 0) must hold Start, and an End past its
// end is brought back to it: the End field shows the end rounded to milliseconds, which may lie
// just past it. A file whose length is unknown is exported as asked. Fails with the words shown
// to the user.
Result<std::pair<double, double>> checked_range(double start, double end, double file_duration);

} // namespace velmora
