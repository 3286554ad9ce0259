#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// Reading what ffprobe and ffmpeg write, line by line and field by field, without trusting it.
namespace velmora::detail {

// Splits output into lines as it arrives. Only the line in progress is kept, and it may not grow
// past the limit, so a child that writes without end cannot make the reader hold it all.
class LineSplitter {
public:
    using LineHandler = std::function<bool(QByteArrayView line)>;

    explicit LineSplitter(qsizetype max_line) : _max_line(max_line) {}

    // Hands each complete line to on_line, without its line end (LF or CRLF). Stops and returns
    // false when a line is longer than the limit or on_line returns false; later calls then do
    // nothing and return false too.
    bool feed(QByteArrayView chunk, const LineHandler& on_line);
    // Whether the output ended inside a line: a child cut off mid-row.
    bool has_partial_line() const { return !_partial.isEmpty(); }

private:
    bool take_line(QByteArrayView line, const LineHandler& on_line);

    qsizetype _max_line;
    QByteArray _partial;
    bool _stopped = false;
};

// The comma-separated fields of a CSV row as ffprobe writes them (no quoting: its values here
// are numbers, N/A and flag letters).
class Fields {
public:
    explicit Fields(QByteArrayView row) : _rest(row) {}
    // The next field, or none after the last one.
    std::optional<QByteArrayView> next();

private:
    QByteArrayView _rest;
    bool _done = false;
};

// A decimal number as ffprobe prints times: an optional minus, 1 to 12 digits, optionally a point
// and 1 to 9 digits. Exponents, blanks, inf and nan are not numbers here.
bool is_decimal(QByteArrayView text);
std::optional<double> decimal_field(QByteArrayView text);
// A whole number: an optional minus and 1 to 18 digits.
std::optional<qint64> integer_field(QByteArrayView text);
// ffprobe's word for a value the packet does not have.
bool is_not_available(QByteArrayView text);
// Packet flags: 1 to 8 capital letters or underscores, such as K_, __ or KD_.
bool is_flags_field(QByteArrayView text);

} // namespace velmora::detail
