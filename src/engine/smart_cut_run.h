#pragma once

#include "result.h"
#include "smart_cut.h"

#include <atomic>

namespace velmora {

// Runs a plan here and now, waiting for each step: the planned files are written first, each
// step runs when the one before succeeded, and the intermediate files are removed whatever the
// outcome. Setting cancelled stops the running step; the outcome is then "Cancelled". A step
// fails like an export: on an exit status other than 0 or on error output, which becomes the
// message. The output is the caller's, written or not.
Result<> run_smart_cut(const SmartCutPlan& plan, const std::atomic<bool>& cancelled);

} // namespace velmora
