#include "result_check.h"

#include <algorithm>

namespace velmora {

namespace {

QString seconds_text(double seconds) {
    return QString::number(seconds, 'f', 1);
}

} // namespace

ExpectedOutput expected_output(double start, double end, double file_duration, bool lossless) {
    if (!(file_duration > 0.0))
        return {std::nullopt, 0.0};
    const double first = std::clamp(start, 0.0, file_duration);
    const double last = std::clamp(end, first, file_duration);
    return {last - first, lossless ? first : 0.0};
}

std::optional<QString> result_problem(const MediaInfo& result, const ExpectedOutput& expected) {
    if (result.audio_tracks() == 0 && result.video_tracks() == 0)
        return QStringLiteral("The result holds no audio or video.");
    if (!expected.seconds)
        return std::nullopt;
    const double asked = *expected.seconds;
    const bool too_short = result.duration < asked - LENGTH_TOLERANCE;
    const bool too_long = result.duration > asked + expected.may_begin_early + LENGTH_TOLERANCE;
    if (too_short || too_long)
        return QStringLiteral("The result is %1 s long, %2 s were asked for.")
            .arg(seconds_text(result.duration), seconds_text(asked));
    return std::nullopt;
}

} // namespace velmora
