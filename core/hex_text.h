// Lower-case hex writer shared by the hex text functions and the MMR pair
// hash, which needs it without allocating.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::hash::detail {

// Writes 2 * count characters to `out`, high half of each byte first.
inline void write_hex(const uint8_t* data, size_t count, char* out) {
    constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0f];
    }
}

}  // namespace kestrune::hash::detail
