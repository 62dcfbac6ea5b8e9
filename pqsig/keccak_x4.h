// Four or eight SHAKE computations in lockstep, for the samplers' independent
// streams (the matrix A, s1 and s2, the mask y). Each gives the same bytes as
// Shake::digest on each input, on the widest path the processor allows.
// Call shake_x4 only when avx2_enabled(), shake_x8 only when avx512_enabled().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pqsig/shake.h"

namespace kestrune::pqsig {

// out[i][0, out_len) = SHAKE(in[i][0, in_len)) for i = 0..3. With `wipe`
// the state is wiped before returning (for secret seeds).
void shake_x4(ShakeVariant variant, const std::array<const uint8_t*, 4>& in, size_t in_len,
              const std::array<uint8_t*, 4>& out, size_t out_len, bool wipe);

// As shake_x4, for i = 0..7.
void shake_x8(ShakeVariant variant, const std::array<const uint8_t*, 8>& in, size_t in_len,
              const std::array<uint8_t*, 8>& out, size_t out_len, bool wipe);

}  // namespace kestrune::pqsig
