// The portable uniform rejection step: coefficients below q taken from the
// three-byte groups of a byte stream (the low 23 bits, little-endian). The
// AVX2 sampler finishes with it on the bytes too few for a whole vector, so
// both paths accept exactly the same candidates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pqsig/params.h"

namespace kestrune::pqsig {

// Appends to `out` (from index `filled`) each candidate of `bytes` below q, in
// order, until kN coefficients are held; returns the new count. `out` has room
// for kN values.
inline size_t take_uniform_candidates(int32_t* out, size_t filled, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i + 3 <= bytes.size() && filled < kN; i += 3) {
        const int32_t z = bytes[i] | (bytes[i + 1] << 8) | ((bytes[i + 2] & 0x7f) << 16);
        if (z < kQ) out[filled++] = z;
    }
    return filled;
}

}  // namespace kestrune::pqsig
