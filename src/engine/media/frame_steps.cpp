#include "frame_steps.h"

#include "frames.h"

#include <cmath>

namespace velmora {

namespace {

constexpr double RATE_WITHOUT_FRAMES = 100.0;
// Far below a millisecond and far above the rounding of times up to many hours.
constexpr double TOLERANCE = 1e-6;

} // namespace

double stepping_rate(const MediaInfo& info) {
    return shows_frames(info) ? *info.frame_rate : RATE_WITHOUT_FRAMES;
}

double step_frames(double seconds, double rate, int frames) {
    const double frame = std::ceil(seconds * rate - TOLERANCE);
    const double start = (frame + frames) / rate;
    return std::floor(start * 1000.0 + TOLERANCE) / 1000.0;
}

} // namespace velmora
