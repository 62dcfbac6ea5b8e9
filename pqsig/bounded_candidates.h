// The portable rejection step for coefficients in [-eta, eta]: each half-byte
// of a byte stream (low half first) below 15 gives eta - (b mod 5). The AVX2
// sampler finishes with it on the bytes too few for a whole vector, so both
// paths accept exactly the same candidates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pqsig/declassify.h"
#include "pqsig/params.h"

namespace kestrune::pqsig {

// Appends to `out` (from index `filled`) the coefficients of `bytes` until
// kN are held; returns the new count. `out` has room for kN values. Which
// half-bytes are rejected (the value 15) says nothing of the coefficients
// kept, so only that verdict steers the loop.
inline size_t take_bounded_candidates(int32_t* out, size_t filled, std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size() && filled < kN; ++i) {
        const int32_t halves[2] = {bytes[i] & 0x0f, bytes[i] >> 4};
        for (const int32_t b : halves) {
            if (declassified(b < 15) && filled < kN) out[filled++] = kEta - (b % 5);
        }
    }
    return filled;
}

}  // namespace kestrune::pqsig
