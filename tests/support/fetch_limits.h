#pragma once

#include "updater.h"

#include <chrono>

namespace velmora::testing {

// The update checks that start while it lives give up after this whole limit instead of half a
// minute, so that a server that never finishes answering costs a test little time.
class ShortWholeLimit {
public:
    explicit ShortWholeLimit(std::chrono::milliseconds whole) {
        detail::set_fetch_limits({detail::FetchLimits().idle, whole});
    }
    ~ShortWholeLimit() { detail::set_fetch_limits({}); }
    ShortWholeLimit(const ShortWholeLimit&) = delete;
    ShortWholeLimit& operator=(const ShortWholeLimit&) = delete;
};

} // namespace velmora::testing
