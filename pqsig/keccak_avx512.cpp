// Four-way SHAKE in ymm registers with AVX-512VL (one-instruction rotates and
// three-input logic), and eight-way SHAKE in zmm registers.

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

namespace kestrune::pqsig::avx512 {
namespace {

using keccak_ymm::load_word;

// Truth tables for _mm*_ternarylogic_epi64, from the operands' patterns
// a = 0xf0, b = 0xcc, c = 0xaa.
constexpr int kXor3 = 0xf0 ^ 0xcc ^ 0xaa;
constexpr int kChi = 0xf0 ^ (~0xcc & 0xaa & 0xff);
static_assert(kXor3 == 0x96 && kChi == 0xd2);

struct Ymm : keccak_ymm::Io {
    static constexpr size_t kRegisters = 32;
    AVX512_FN static V xor2(V a, V b) { return _mm256_xor_si256(a, b); }
    AVX512_FN static V xor3(V a, V b, V c) { return _mm256_ternarylogic_epi64(a, b, c, kXor3); }
    AVX512_FN static V chi(V a, V b, V c) { return _mm256_ternarylogic_epi64(a, b, c, kChi); }
    template <int N>
    AVX512_FN static V rotate(V v) {
        if constexpr (N == 0) {
            return v;
        } else {
            return _mm256_rol_epi64(v, N);
        }
    }
    AVX512_FN static V broadcast(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
    AVX512_FN static V zero() { return _mm256_setzero_si256(); }
};

struct Zmm {
    static constexpr size_t kWays = 8;
    static constexpr size_t kRegisters = 32;
    using V = __m512i;

    AVX512_FN static V xor2(V a, V b) { return _mm512_xor_si512(a, b); }
    AVX512_FN static V xor3(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, kXor3); }
    AVX512_FN static V chi(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, kChi); }
    template <int N>
    AVX512_FN static V rotate(V v) {
        if constexpr (N == 0) {
            return v;
        } else {
            return _mm512_rol_epi64(v, N);
        }
    }
    AVX512_FN static V broadcast(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    AVX512_FN static V zero() { return _mm512_setzero_si512(); }
    AVX512_FN static V gather(const std::array<const uint8_t*, 8>& in, size_t at) {
        return _mm512_set_epi64(load_word(in[7] + at), load_word(in[6] + at), load_word(in[5] + at),
                                load_word(in[4] + at), load_word(in[3] + at), load_word(in[2] + at),
                                load_word(in[1] + at), load_word(in[0] + at));
    }
    AVX512_FN static void store_words(V v, uint64_t* words) { _mm512_store_si512(words, v); }
    // An 8x8 transpose of 64-bit words in three steps (pairs, quads, halves):
    // lanes [0, count) of state i, 8 count bytes, to out[i] + offset. Reads
    // a[0, 8) whatever count is (1 to 8).
    AVX512_FN static void store_transposed(const V* a, const std::array<uint8_t*, 8>& out, size_t offset,
                                           size_t count) {
        // t[2k] holds words (0, 2, 4, 6) of lanes 2k and 2k+1 interleaved; t[2k+1] words (1, 3, 5, 7).
        V t[8];
        for (size_t k = 0; k < 4; ++k) {
            t[2 * k] = _mm512_unpacklo_epi64(a[2 * k], a[2 * k + 1]);
            t[2 * k + 1] = _mm512_unpackhi_epi64(a[2 * k], a[2 * k + 1]);
        }
        // u[h][j]: words (j, j + 4) of lanes [4h, 4h + 4), for j = 0, 2, 1, 3.
        const V take_low_pairs = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
        const V take_high_pairs = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
        V u[2][4];
        for (size_t h = 0; h < 2; ++h) {
            for (size_t odd = 0; odd < 2; ++odd) {
                const V x = t[4 * h + odd], y = t[4 * h + 2 + odd];
                u[h][2 * odd] = _mm512_permutex2var_epi64(x, take_low_pairs, y);
                u[h][2 * odd + 1] = _mm512_permutex2var_epi64(x, take_high_pairs, y);
            }
        }
        // Word j of every lane: the low or high halves of u[0] and u[1].
        constexpr size_t kWordOf[4] = {0, 2, 1, 3};
        const __mmask8 mask = static_cast<__mmask8>((1u << count) - 1);
        for (size_t q = 0; q < 4; ++q) {
            const size_t j = kWordOf[q];
            _mm512_mask_storeu_epi64(out[j] + offset, mask, _mm512_shuffle_i64x2(u[0][q], u[1][q], 0x44));
            _mm512_mask_storeu_epi64(out[j + 4] + offset, mask, _mm512_shuffle_i64x2(u[0][q], u[1][q], 0xee));
        }
    }
};

namespace x4 {
using Ops = Ymm;
#define KECCAK_FN AVX512_FN
#include "pqsig/keccak_lanes.h"
#undef KECCAK_FN
}  // namespace x4

namespace x8 {
using Ops = Zmm;
#define KECCAK_FN AVX512_FN
#include "pqsig/keccak_lanes.h"
#undef KECCAK_FN
}  // namespace x8

}  // namespace

void shake_x4(size_t rate, const std::array<const uint8_t*, 4>& in, size_t in_len, const std::array<uint8_t*, 4>& out,
              size_t out_len, bool wipe) {
    x4::keccak_lanes::shake(rate, in, in_len, out, out_len, wipe);
}

void shake_one(size_t rate, std::initializer_list<std::span<const uint8_t>> pieces, uint8_t* out, size_t out_len) {
    x4::keccak_lanes::shake_one(rate, pieces, out, out_len);
}

void shake_x8(size_t rate, const std::array<const uint8_t*, 8>& in, size_t in_len, const std::array<uint8_t*, 8>& out,
              size_t out_len, bool wipe) {
    x8::keccak_lanes::shake(rate, in, in_len, out, out_len, wipe);
}

}  // namespace kestrune::pqsig::avx512

#endif
