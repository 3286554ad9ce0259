/*
 * Writes a double as its shortest round-trip text by rearranging what std::to_chars gives.
 * number_text takes digits and exponent from the scientific form, and plain_number sets the
 * decimal point unless the exponent form is kept.
 */
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace velmora {

namespace {

// point counts the digits before the decimal point: "125" with 2 gives 12.5, "1" with -3 gives
// 0.0001, and "5" with 1 gives 5.0.
QString plain_number(bool negative, const std::string& digits, int point) {
    QString text = negative ? QStringLiteral("-") : QString();
    const auto length = static_cast<int>(digits.size());
    if (point <= 0)
        return text + QStringLiteral("0.") + QString(-point, u'0') + QString::fromStdString(digits);
    if (point >= length)
        return text + QString::fromStdString(digits) + QString(point - length, u'0') + QStringLiteral(".0");
    return text + QString::fromStdString(digits.substr(0, point)) + u'.' + QString::fromStdString(digits.substr(point));
}

} // namespace

QString number_text(double value) {
    if (!std::isfinite(value))
        return std::isnan(value) ? QStringLiteral("nan") : value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The shortest scientific form already has the exponent style wanted for tiny and huge values.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const bool negative = std::signbit(value);
    const auto e = scientific.find('e');
    // For 12.5 the form is 1.25e+01, so point is 2. 1e-05 gives -4 and keeps its exponent.
    const int point = std::stoi(scientific.substr(e + 1)) + 1;
    if (point <= -4 || point > 16)
        return (negative ? QStringLiteral("-") : QString()) + QString::fromStdString(scientific);
    std::string digits = scientific.substr(0, e);
    std::erase(digits, '.');
    return plain_number(negative, digits, point);
}

} // namespace velmora
