// Four-way SHAKE on AVX2.

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <span>
#include <utility>

#include "pqsig/avx2_target.h"
#include "pqsig/keccak_paths.h"
#include "pqsig/keccak_ymm_io.h"
#include "pqsig/wiped.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::avx2 {
namespace {

// The AVX2 operations keccak_lanes.h asks for; V, kWays and the load and store members come from
// keccak_ymm::Io.
struct Ops : keccak_ymm::Io {
    // Below 32, so permute takes the round-through-memory path instead of keeping all 25 lanes in
    // registers.
    static constexpr size_t kRegisters = 16;
    AVX2_FN static V xor2(V a, V b) { return _mm256_xor_si256(a, b); }
    AVX2_FN static V xor3(V a, V b, V c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
    AVX2_FN static V chi(V a, V b, V c) { return _mm256_xor_si256(a, _mm256_andnot_si256(b, c)); }
    template <int N>
    AVX2_FN static V rotate(V v) {
        if constexpr (N == 0) {
            return v;
        } else {
            // AVX2 has no 64-bit rotate, so it is two shifts joined by OR.
            return _mm256_or_si256(_mm256_slli_epi64(v, N), _mm256_srli_epi64(v, 64 - N));
        }
    }
    AVX2_FN static V broadcast(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    AVX2_FN static V zero() { return _mm256_setzero_si256(); }
};

// Every function of keccak_lanes.h compiled in this namespace gets the AVX2 target attribute.
#define KECCAK_FN AVX2_FN
#include "pqsig/keccak_lanes.h"
#undef KECCAK_FN

}  // namespace

// Four SHAKEs side by side: each in[i] holds in_len bytes and each out[i] gets out_len; wipe
// clears the stack copies of the state afterwards.
void shake_x4(size_t rate, const std::array<const uint8_t*, 4>& in, size_t in_len, const std::array<uint8_t*, 4>& out,
              size_t out_len, bool wipe) {
    keccak_lanes::shake(rate, in, in_len, out, out_len, wipe);
}

}  // namespace kestrune::pqsig::avx2

#endif
