#include "frame_steps.h"

#include "frames.h"

#include <algorithm>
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

double field_time_of_frame(double frame_start) {
    return std::floor(frame_start * 1000.0 + TOLERANCE) / 1000.0;
}

double step_frames(double seconds, double rate, int frames) {
    const double frame = std::ceil(seconds * rate - TOLERANCE);
    return field_time_of_frame((frame + frames) / rate);
}

FrameGrid::FrameGrid(double rate) : _rate(rate > 0.0 && std::isfinite(rate) ? rate : RATE_WITHOUT_FRAMES) {}

FrameGrid::FrameGrid(double rate, std::vector<double> starts) : FrameGrid(rate) {
    _starts = std::move(starts);
    std::ranges::sort(_starts);
    _starts.erase(std::unique(_starts.begin(), _starts.end(), [](double a, double b) { return b - a < TOLERANCE; }),
                  _starts.end());
}

// A field's time lies up to a millisecond before its frame's start, so the first frame whose
// start is not more than a millisecond before the time (ffmpeg's microseconds aside) is its frame.
double FrameGrid::frame_start_from(double seconds, int frames) const {
    if (_starts.empty())
        return (std::ceil(seconds * _rate - TOLERANCE) + frames) / _rate;
    const auto first = std::ranges::lower_bound(_starts, seconds - TOLERANCE);
    const auto index = std::clamp<std::ptrdiff_t>(first - _starts.begin() + frames, 0, std::ssize(_starts) - 1);
    return _starts[std::size_t(index)];
}

// Halfway between two frames the later one wins, on the grid and over listed times alike: it is
// the frame that a cut from that time begins with. Distances within the tolerance are a tie, as
// the same halfway place comes out a hair either side of it from different doubles.
double FrameGrid::snap(double seconds) const {
    if (_starts.empty())
        return field_time_of_frame(std::floor(seconds * _rate + 0.5 + TOLERANCE) / _rate);
    const auto after = std::ranges::lower_bound(_starts, seconds);
    if (after == _starts.begin())
        return field_time_of_frame(*after);
    if (after == _starts.end())
        return field_time_of_frame(_starts.back());
    const double before = *std::prev(after);
    return field_time_of_frame(seconds - before < *after - seconds - TOLERANCE ? before : *after);
}

double FrameGrid::step(double seconds, int frames) const {
    if (_starts.empty())
        return step_frames(seconds, _rate, frames);
    return field_time_of_frame(frame_start_from(seconds, frames));
}

} // namespace velmora
