#include "range_check.h"

#include "timecode.h"

#include <QString>

#include <algorithm>

namespace velmora {

Result<std::pair<double, double>> checked_range(double start, double end, double file_duration) {
    if (end <= start)
        return Failure{QStringLiteral("End time must be after start time.")};
    if (file_duration <= 0.0)
        return std::pair{start, end};
    if (start >= file_duration)
        return Failure{QStringLiteral("Start must be before the file ends at %1.").arg(format_time(file_duration))};
    return std::pair{start, std::min(end, file_duration)};
}

} // namespace velmora
