// Any text handed to the hex reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> out = {0x5a};
    const bool ok = kestrune::hash::from_hex(text, out);
    if (size % 2 != 0) {
        if (ok || out.size() != 1 || out[0] != 0x5a) std::abort();  // odd: refused, untouched
    } else if (ok ? out.size() != size / 2 : out.size() >= size / 2) {
        std::abort();  // all pairs read, or only those before the refused one
    }
    return 0;
}
