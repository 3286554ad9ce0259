/*
 * Cuts a tool's output into lines and reads their fields strictly. LineSplitter joins chunks until
 * a newline completes a line and passes it to the handler; once the handler refuses a line, or one
 * grows too long, it stays stopped. Fields splits a line at its commas, and the functions after it
 * accept a field only when the whole of it fits.
 */
#include "output_lines.h"

#include <charconv>
#include <utility>

namespace velmora::detail {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the run of digits at the start of text.
qsizetype digit_run(QByteArrayView text) {
    qsizetype count = 0;
    while (count < text.size() && is_digit(text[count]))
        ++count;
    return count;
}

} // namespace

bool LineSplitter::feed(QByteArrayView chunk, const LineHandler& on_line) {
    while (!_stopped && !chunk.isEmpty()) {
        const qsizetype end = chunk.indexOf('\n');
        if (end < 0) {
            // An unfinished line is held to the limit as well, so output without newlines cannot
            // fill the memory.
            if (_partial.size() + chunk.size() > _max_line)
                _stopped = true;
            else
                _partial.append(chunk);
            break;
        }
        if (_partial.isEmpty()) {
            _stopped = !take_line(chunk.first(end), on_line);
        } else {
            _partial.append(chunk.first(end));
            // _partial is emptied before the handler runs; the handler's view is valid only during
            // the call.
            const QByteArray line = std::exchange(_partial, QByteArray());
            _stopped = !take_line(line, on_line);
        }
        chunk = chunk.sliced(end + 1);
    }
    return !_stopped;
}

bool LineSplitter::take_line(QByteArrayView line, const LineHandler& on_line) {
    if (line.endsWith('\r'))
        line.chop(1);
    return line.size() <= _max_line && on_line(line);
}

// Empty fields count: "a,,b" gives three, and an empty line gives one. _done marks the end, since
// an empty _rest can still be a field.
std::optional<QByteArrayView> Fields::next() {
    if (_done)
        return std::nullopt;
    const qsizetype comma = _rest.indexOf(',');
    if (comma < 0) {
        _done = true;
        return _rest;
    }
    const QByteArrayView field = _rest.first(comma);
    _rest = _rest.sliced(comma + 1);
    return field;
}

bool is_decimal(QByteArrayView text) {
    const QByteArrayView unsigned_part = text.startsWith('-') ? text.sliced(1) : text;
    const qsizetype whole = digit_run(unsigned_part);
    if (whole == 0 || whole > 12)
        return false;
    // Past this point at least one byte follows the whole digits, which sliced(1) and fraction[0]
    // rely on.
    if (whole == unsigned_part.size())
        return true;
    const QByteArrayView fraction = unsigned_part.sliced(whole);
    const qsizetype decimals = digit_run(fraction.sliced(1));
    return fraction[0] == '.' && decimals > 0 && decimals <= 9 && decimals + 1 == fraction.size();
}

std::optional<double> decimal_field(QByteArrayView text) {
    if (!is_decimal(text))
        return std::nullopt;
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::optional<qint64> integer_field(QByteArrayView text) {
    const qsizetype sign = text.startsWith('-') ? 1 : 0;
    const qsizetype digits = digit_run(text.sliced(sign));
    // Eighteen digits always fit a qint64, so the conversion below cannot overflow.
    if (digits == 0 || digits > 18 || sign + digits != text.size())
        return std::nullopt;
    qint64 value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool is_not_available(QByteArrayView text) {
    return text == "N/A";
}

bool is_flags_field(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 8)
        return false;
    for (const char c : text) {
        if (c != '_' && (c < 'A' || c > 'Z'))
            return false;
    }
    return true;
}

} // namespace velmora::detail
