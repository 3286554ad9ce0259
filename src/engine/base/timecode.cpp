#include "timecode.h"

#include "error.h"

#include <QLocale>
#include <QRegularExpression>

#include <charconv>
#include <cmath>

namespace velmora {

namespace {

// Floor division that agrees with fmod, so the hour, minute and second fields never contradict
// each other just below a boundary.
double floor_div(double value, double divisor) {
    const double quotient = (value - std::fmod(value, divisor)) / divisor;
    const double whole = std::floor(quotient);
    return quotient - whole > 0.5 ? whole + 1.0 : whole;
}

// Exact binary value rounded half to even, as printf does; QString::asprintf rounds halves up.
QString fixed_text(double value, int decimals, int width) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer).rightJustified(width, u'0');
}

const QRegularExpression WHOLE_NUMBER(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
const QRegularExpression DECIMAL_NUMBER(
    QRegularExpression::anchoredPattern(QStringLiteral("[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?")));

double read_number(const QString& field, const QRegularExpression& form) {
    const QString text = field.trimmed();
    if (!form.match(text).hasMatch())
        throw InvalidValue(QStringLiteral("Invalid number: %1").arg(text));
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    if (ok)
        return value;
    // The text has a valid form, so a failed read with the result 0 is an underflow: the value is
    // a zero, while an overflow has no value.
    if (value == 0.0)
        return text.startsWith(u'-') ? -0.0 : 0.0;
    throw InvalidValue(QStringLiteral("Number out of range: %1").arg(text));
}

} // namespace

QString format_time(double seconds) {
    // Nothing but a finite positive time has a time code of its own.
    if (!(seconds > 0.0) || !std::isfinite(seconds))
        seconds = 0.0;
    const double hours = floor_div(seconds, 3600.0);
    const double minutes = floor_div(std::fmod(seconds, 3600.0), 60.0);
    const QString clock = fixed_text(minutes, 0, 2) + u':' + fixed_text(std::fmod(seconds, 60.0), 3, 6);
    return hours != 0.0 ? fixed_text(hours, 0, 2) + u':' + clock : clock;
}

double parse_time(const QString& value) {
    const QString text = value.trimmed();
    if (text.isEmpty())
        return 0.0;
    const QStringList fields = text.split(u':');
    if (fields.size() > 3)
        throw InvalidValue(QStringLiteral("Invalid time format: %1").arg(text));
    const double seconds = read_number(fields.last(), DECIMAL_NUMBER);
    double total = seconds;
    if (fields.size() == 2)
        total = read_number(fields[0], WHOLE_NUMBER) * 60.0 + seconds;
    else if (fields.size() == 3)
        total = read_number(fields[0], WHOLE_NUMBER) * 3600.0 + read_number(fields[1], WHOLE_NUMBER) * 60.0 + seconds;
    if (!std::isfinite(total))
        throw InvalidValue(QStringLiteral("Time out of range: %1").arg(text));
    return total;
}

} // namespace velmora
