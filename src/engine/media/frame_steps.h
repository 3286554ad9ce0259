#pragma once

#include "media_probe.h"

#include <vector>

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

// The last whole millisecond at or before a frame's start: the time the fields write for it.
double field_time_of_frame(double frame_start);

// Where a video's frames start, in the window's times: on the grid k / rate of its frame rate, or,
// once they are known, at the times of its frames (variable-rate video keeps no grid). Every place
// a handle lands on goes through it, so the fields show a frame's time.
class FrameGrid {
public:
    explicit FrameGrid(double rate = 100.0);
    // starts: every frame's start, in any order; an empty list keeps the grid of the rate.
    FrameGrid(double rate, std::vector<double> starts);

    double rate() const { return _rate; }
    bool has_frame_times() const { return !_starts.empty(); }

    // The field's time of the frame that starts nearest to seconds; halfway, of the later one.
    double snap(double seconds) const;
    // As step_frames, over the known frame times where there are some.
    double step(double seconds, int frames) const;
    // The start of the frame that a cut from seconds begins with (the first there or later), and
    // of the one frames on from it; none past the last known frame.
    double frame_start_from(double seconds, int frames = 0) const;

private:
    double _rate;
    std::vector<double> _starts;
};

} // namespace velmora
