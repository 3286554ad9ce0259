/*
 * Logs a set-up failure as a Qt warning, then throws it.
 */
#include "setup_failure.h"

#include <QtGlobal>

#include <stdexcept>

namespace velmora::testing {

void fail_setup(const QString& message) {
    qWarning("%s", qUtf8Printable(message));
    throw std::runtime_error(message.toStdString());
}

} // namespace velmora::testing
