#pragma once

#include "media_probe.h"

namespace velmora {

// Frames a second that one step of the Left and Right keys moves by: the video's frame rate,
// else 100 (steps of 10 ms).
double stepping_rate(const MediaInfo& info);

// The time `frames` frames on from `seconds` (back for a negative count), on the grid of frame
// starts k / rate: the frame that a cut from `seconds` begins with is the first one there or
// later, so the step goes from that frame to its neighbour. The result is the last whole
// millisecond at or before the neighbour's start, which time codes can write and which selects
// the same frame for both ends of a cut: it begins with that frame or ends just before it.
double step_frames(double seconds, double rate, int frames);

} // namespace velmora
