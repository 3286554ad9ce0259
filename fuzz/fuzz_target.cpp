// The libFuzzer entry for the check named by VELMORA_FUZZ_TARGET; a failed check is a crash, so
// libFuzzer keeps the input.

#include "fuzz_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

velmora::fuzz::Check chosen_check() {
    for (const velmora::fuzz::Target& target : velmora::fuzz::TARGETS) {
        if (std::string_view(target.name) == VELMORA_FUZZ_TARGET)
            return target.check;
    }
    std::fprintf(stderr, "There is no fuzz check named %s.\n", VELMORA_FUZZ_TARGET);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const velmora::fuzz::Check check = chosen_check();
    // Raw data keeps libFuzzer's exactly sized buffer, so a read past the end of the input is seen.
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const velmora::fuzz::Verdict verdict = check(input)) {
        std::fprintf(stderr, "%s check failed: %s\n", VELMORA_FUZZ_TARGET, qUtf8Printable(*verdict));
        std::abort();
    }
    return 0;
}
