// Four SHAKE computations in lockstep on AVX2, for the samplers' independent
// streams (the matrix A, s1 and s2, the mask y). Gives the same bytes as
// Shake::digest on each input. Only call shake_x4 when avx2_enabled().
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

}  // namespace kestrune::pqsig
