#pragma once

#include "result.h"
#include "smart_cut.h"
#include "tools.h"

#include <QString>

namespace velmora {

// The reads a frame-accurate cut plans from, one ffprobe or ffmpeg run after the other, each
// waited for: for tests, the bench and callers without an event loop. The window makes the same
// runs, from the same builders, through its tool runner.

// Once per file: the stream facts, the first picture's headers and the whole keyframe index.
Result<SmartCutSource> read_smart_cut_source(const Tools& tools, const QString& path);
// Once per range: the packets around Start and End, and the headers of the keyframe after Start
// when the plan asks for them.
Result<SmartCutRange> read_smart_cut_range(const Tools& tools, const SmartCutSource& source, double start, double end);

} // namespace velmora
