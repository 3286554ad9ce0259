#pragma once

#include <QString>

namespace velmora::testing {

// Ends a test set-up that cannot go on by throwing std::runtime_error with this message. The
// message is logged first: QtTest reports an exception that leaves a test without its text.
[[noreturn]] void fail_setup(const QString& message);

} // namespace velmora::testing
