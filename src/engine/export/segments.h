#pragma once

#include "result.h"

#include <QString>

#include <vector>

// The ranges of one file that an export writes: the user's list as given, or, when the list says
// what to cut out, the stretches between them; and the names that say what each result holds.
namespace velmora {

struct Segment {
    double start = 0.0;
    double end = 0.0;
    // The user's name for it; empty: its time codes name it.
    QString name;

    bool operator==(const Segment&) const = default;
};

// How a single range's result is named: with the mode's own suffix ("_trim", "_converted") or,
// like every segment of several, with its time codes.
enum class OutputNaming { Suffix, TimeCodes };

// What a name the user gives a segment may hold, in characters.
inline constexpr qsizetype MAX_SEGMENT_NAME = 80;
// Ranges one export may have: a join hands all of them to ffmpeg in one command line.
inline constexpr std::size_t MAX_SEGMENTS = 50;

// The segments to write, each checked as a single range is (checked_range) and in the order
// given. With cut_out the list names what to remove: what is left of the file between them, in
// the file's order, which needs the file's length. Fails with the words shown to the user.
// Fails with the words shown to the user, and for more than MAX_SEGMENTS.
Result<std::vector<Segment>> kept_segments(const std::vector<Segment>& segments, bool cut_out, double file_duration);

// A time in a form every file system takes: HH.MM.SS.mmm ("00.01.23.500").
QString file_name_time(double seconds);

// The user's name made safe for a file name on every system: no path separators, no characters
// Windows refuses, no control characters, no dots or spaces at its ends, at most MAX_SEGMENT_NAME
// characters. Empty when nothing usable is left.
QString safe_name_part(const QString& name);

// What a result's name adds to the input's stem: "_{name}" for a named segment, else
// "_{start}-{end}" in file_name_time's form.
QString segment_suffix(const Segment& segment);

} // namespace velmora
