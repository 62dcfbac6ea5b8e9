#include "pqsig/keccak_x4.h"

#include "pqsig/avx2_target.h"
#include "pqsig/keccak_paths.h"
#include "pqsig/simd.h"

namespace kestrune::pqsig {

#ifdef KESTRUNE_AVX2_BUILD
namespace {

size_t rate_of(ShakeVariant variant) { return variant == ShakeVariant::k128 ? 168 : 136; }

}  // namespace

void shake_x4(ShakeVariant variant, const std::array<const uint8_t*, 4>& in, size_t in_len,
              const std::array<uint8_t*, 4>& out, size_t out_len, bool wipe) {
    if (avx512_enabled()) return avx512::shake_x4(rate_of(variant), in, in_len, out, out_len, wipe);
    avx2::shake_x4(rate_of(variant), in, in_len, out, out_len, wipe);
}

void shake_x8(ShakeVariant variant, const std::array<const uint8_t*, 8>& in, size_t in_len,
              const std::array<uint8_t*, 8>& out, size_t out_len, bool wipe) {
    avx512::shake_x8(rate_of(variant), in, in_len, out, out_len, wipe);
}

#else

// Never called where the processor check cannot succeed; a call would be a
// bug, so it stops the program rather than give a wrong answer.
void shake_x4(ShakeVariant, const std::array<const uint8_t*, 4>&, size_t, const std::array<uint8_t*, 4>&, size_t,
              bool) {
    __builtin_trap();
}
void shake_x8(ShakeVariant, const std::array<const uint8_t*, 8>&, size_t, const std::array<uint8_t*, 8>&, size_t,
              bool) {
    __builtin_trap();
}

#endif

}  // namespace kestrune::pqsig
