#pragma once

namespace velmora::testing {

// How long a test waits for something that must happen: an ffmpeg run, an export, a read, a
// program's start. It runs out only when something hangs, so it is generous: on a machine that
// runs many test programs on one processor, an export that takes a second here can take minutes.
inline constexpr int PATIENCE_MS = 600'000;

} // namespace velmora::testing
