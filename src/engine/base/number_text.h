#pragma once

#include <QString>

namespace velmora {

// The shortest decimal text that reads back as the same double: plain notation with at least one
// decimal from 0.0001 up to 10^16 in magnitude (0.0, 12.5, -5.0), exponent notation beyond
// (1e-05, 1.5e+16). The commands and the settings file write numbers this way.
QString number_text(double value);

} // namespace velmora
