// Four SHAKE computations in lockstep on AVX2, for the samplers' independent
// streams (the matrix A, s1 and s2, the mask y). Gives the same bytes as
// Shake::digest on each input. Only call shake_x4 when keccak_x4_available().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pqsig/shake.h"

namespace kestrune::pqsig {

// True when this processor (and build) can run the four-way path, and tests
// have not switched it off.
bool keccak_x4_available();
// Lets tests run the one-by-one OpenSSL path on a processor with AVX2.
void keccak_x4_set_disabled(bool disabled);

// out[i][0, out_len) = SHAKE(in[i][0, in_len)) for i = 0..3. The state is
// wiped before returning, since the inputs may be secret seeds.
void shake_x4(ShakeVariant variant, const std::array<const uint8_t*, 4>& in, size_t in_len,
              const std::array<uint8_t*, 4>& out, size_t out_len);

}  // namespace kestrune::pqsig
