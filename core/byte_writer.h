// Appends fixed-width little-endian integers and raw bytes to a byte vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/types.h"

namespace kestrune {

template <typename UInt>
    requires std::is_unsigned_v<UInt>
void append_le(Bytes& out, UInt value) {
    for (size_t i = 0; i < sizeof(UInt); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

template <typename Range>
void append_bytes(Bytes& out, const Range& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace kestrune
