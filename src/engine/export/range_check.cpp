/*
 * Decides whether a start and an end can be cut from a file, refusing a bad start first and then a
 * bad end; a duration of 0 or less switches off the checks against the file's length.
 */
#include "range_check.h"

#include "timecode.h"

#include <QString>

#include <algorithm>

namespace velmora {

std::optional<QString> start_refusal(double start, double file_duration) {
    if (start < 0.0)
        return QStringLiteral("Start cannot be before the file's start.");
    if (file_duration > 0.0 && start >= file_duration)
        return QStringLiteral("Start must be before the file ends at %1.").arg(format_time(file_duration));
    return std::nullopt;
}

Result<std::pair<double, double>> checked_range(double start, double end, double file_duration) {
    // A Start outside the file is said first: no End can mend it.
    if (const std::optional<QString> refusal = start_refusal(start, file_duration))
        return Failure{*refusal};
    if (end <= start)
        return Failure{QStringLiteral("End time must be after start time.")};
    // Start already lies before the file's end, so this leaves a range: an end of 10.0 in a 9.9996
    // s file becomes 9.9996.
    return std::pair{start, file_duration > 0.0 ? std::min(end, file_duration) : end};
}

} // namespace velmora
