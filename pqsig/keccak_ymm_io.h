// Moving four Keccak states' bytes in and out of ymm registers (lane i of
// every state in one vector), shared by the AVX2 and AVX-512VL four-way paths.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pqsig/avx2_target.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::keccak_ymm {

inline long long load_word(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return static_cast<long long>(v);
}

struct Io {
    static constexpr size_t kWays = 4;
    using V = __m256i;

    AVX2_FN static V gather(const std::array<const uint8_t*, 4>& in, size_t at) {
        return _mm256_set_epi64x(load_word(in[3] + at), load_word(in[2] + at), load_word(in[1] + at),
                                 load_word(in[0] + at));
    }
    AVX2_FN static void store_words(V v, uint64_t* words) { _mm256_store_si256(reinterpret_cast<V*>(words), v); }
    // A 4x4 transpose of 64-bit words: lanes [0, count) of state i, 8 count
    // bytes, to out[i] + offset. Reads a[0, 4) whatever count is (1 to 4).
    AVX2_FN static void store_transposed(const V* a, const std::array<uint8_t*, 4>& out, size_t offset, size_t count) {
        const V lo01 = _mm256_unpacklo_epi64(a[0], a[1]);
        const V hi01 = _mm256_unpackhi_epi64(a[0], a[1]);
        const V lo23 = _mm256_unpacklo_epi64(a[2], a[3]);
        const V hi23 = _mm256_unpackhi_epi64(a[2], a[3]);
        const V words[4] = {_mm256_permute2x128_si256(lo01, lo23, 0x20), _mm256_permute2x128_si256(hi01, hi23, 0x20),
                            _mm256_permute2x128_si256(lo01, lo23, 0x31), _mm256_permute2x128_si256(hi01, hi23, 0x31)};
        if (count == 4) {
            for (size_t i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<V*>(out[i] + offset), words[i]);
            return;
        }
        // Word j is stored where the top bit of its mask lane is set.
        const V mask =
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)), _mm256_setr_epi64x(0, 1, 2, 3));
        for (size_t i = 0; i < 4; ++i) {
            _mm256_maskstore_epi64(reinterpret_cast<long long*>(out[i] + offset), mask, words[i]);
        }
    }
};

}  // namespace kestrune::pqsig::keccak_ymm

#endif
