/*
 * Works out which stretches of a file get written and what to call them. kept_segments limits the
 * list, has checked_segments put each range through checked_range, and for a cut-out hands the
 * corrected ranges to between, which returns the gaps. Those gaps carry no name, so
 * segment_suffix, which prefers a cleaned name, falls back on their times.
 */
#include "segments.h"

#include "range_check.h"
#include "timecode.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Stretches left between cut-outs that are shorter than this are no result worth a file.
constexpr double SHORTEST_KEPT = 0.001;

QString range_text(const Segment& segment) {
    return QStringLiteral("%1–%2").arg(format_time(segment.start), format_time(segment.end));
}

Result<std::vector<Segment>> checked_segments(const std::vector<Segment>& segments, double file_duration) {
    std::vector<Segment> checked;
    for (const Segment& segment : segments) {
        const Result<std::pair<double, double>> range = checked_range(segment.start, segment.end, file_duration);
        if (!range)
            return Failure{
                // checked holds the ranges that have passed so far, so its size plus one is the
                // failing range's place in the user's list.
                QStringLiteral("Range %1 (%2): %3").arg(checked.size() + 1).arg(range_text(segment), range.error())};
        checked.push_back({range->first, range->second, segment.name});
    }
    return checked;
}

// Walks the cuts by start while from marks the end of what is removed so far: cutting 2–4 and 3–6
// out of 10 s leaves 0–2 and 6–10.
std::vector<Segment> between(std::vector<Segment> removed, double file_duration) {
    std::ranges::sort(removed, {}, &Segment::start);
    std::vector<Segment> kept;
    double from = 0.0;
    for (const Segment& cut : removed) {
        if (cut.start - from >= SHORTEST_KEPT)
            kept.push_back({from, cut.start, {}});
        // The maximum matters for a cut inside an earlier one: after 2–8, a cut of 3–4 must not
        // move from back to 4.
        from = std::max(from, cut.end);
    }
    if (file_duration - from >= SHORTEST_KEPT)
        kept.push_back({from, file_duration, {}});
    return kept;
}

} // namespace

Result<std::vector<Segment>> kept_segments(const std::vector<Segment>& segments, bool cut_out, double file_duration) {
    if (segments.empty())
        return Failure{QStringLiteral("Add a range first.")};
    if (segments.size() > MAX_SEGMENTS)
        return Failure{QStringLiteral("One export takes at most %1 ranges.").arg(MAX_SEGMENTS)};
    Result<std::vector<Segment>> checked = checked_segments(segments, file_duration);
    if (!checked || !cut_out)
        return checked;
    if (!(file_duration > 0.0))
        return Failure{QStringLiteral("The file's length is unknown, so what is left after cutting out cannot be "
                                      "told. Keep ranges instead.")};
    std::vector<Segment> kept = between(std::move(checked).value(), file_duration);
    if (kept.empty())
        return Failure{QStringLiteral("The ranges cut out the whole file.")};
    return kept;
}

QString file_name_time(double seconds) {
    // Rounding to whole milliseconds before splitting lets the carry reach the larger fields:
    // 59.9996 becomes 60000 and reads 00.01.00.000.
    const qint64 total = std::llround(std::max(seconds, 0.0) * 1000.0);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(total / 3600000, 2, 10, QLatin1Char('0'))
        .arg(total / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(total / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(total % 1000, 3, 10, QLatin1Char('0'));
}

QString safe_name_part(const QString& name) {
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    QString safe;
    for (const QChar character : name.left(MAX_SEGMENT_NAME * 2)) {
        const bool unsafe = character.category() == QChar::Other_Control ||
                            character.category() == QChar::Other_Format || refused.contains(character);
        safe += unsafe ? QChar(u'_') : character;
    }
    // Shortened before the trimming, so that a dot or space which the cut leaves at the end is
    // removed too.
    safe = safe.left(MAX_SEGMENT_NAME);
    const auto trimmed = [](QChar character) { return character == u'.' || character.isSpace(); };
    while (!safe.isEmpty() && trimmed(safe.front()))
        safe.remove(0, 1);
    while (!safe.isEmpty() && trimmed(safe.back()))
        safe.chop(1);
    return safe;
}

QString segment_suffix(const Segment& segment) {
    // A name such as "..." is trimmed to nothing and so counts as no name.
    if (const QString named = safe_name_part(segment.name); !named.isEmpty())
        return u'_' + named;
    return QStringLiteral("_%1-%2").arg(file_name_time(segment.start), file_name_time(segment.end));
}

} // namespace velmora
