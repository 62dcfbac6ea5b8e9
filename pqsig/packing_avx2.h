// AVX2 form of the 20-bit z unpacking of packing.h, read once per signing
// attempt for the mask y, with bit-identical results. Call only when avx2_enabled().
#pragma once

#include <cstdint>
#include <span>

#include "pqsig/poly.h"

namespace kestrune::pqsig::avx2 {

// Unpacks all but the last `kZTailBytes` bytes (whole vectors that may be read
// without passing the end); the caller unpacks the tail.
inline constexpr size_t kZTailBytes = 20;
void unpack_z_head(Poly& z, std::span<const uint8_t, kZPolyBytes> in);

}  // namespace kestrune::pqsig::avx2
