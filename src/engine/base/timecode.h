#pragma once

#include <QString>

namespace velmora {

// MM:SS.mmm under one hour, HH:MM:SS.mmm from one hour on; negative times read as 0.
QString format_time(double seconds);
// Seconds, M:S or H:M:S; the empty text is 0. Throws InvalidValue.
double parse_time(const QString& value);

} // namespace velmora
