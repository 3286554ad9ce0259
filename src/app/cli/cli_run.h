#pragma once

#include "cli_arguments.h"

// Carries out what the arguments ask, file by file, through the same probe and export session as
// the window, and returns the exit status.
namespace velmora::cli {

int run(const Arguments& arguments);

} // namespace velmora::cli
