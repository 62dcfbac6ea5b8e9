#include "pqsig/rejection_avx2.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pqsig/avx2_target.h"
#include "pqsig/bounded_candidates.h"
#include "pqsig/declassify.h"
#include "pqsig/uniform_candidates.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::avx2 {
namespace {

// For each 8-bit acceptance mask, the positions of its set bits, packed to the front.
constexpr std::array<std::array<uint8_t, 8>, 256> make_compress_table() {
    std::array<std::array<uint8_t, 8>, 256> table{};
    for (size_t mask = 0; mask < 256; ++mask) {
        size_t n = 0;
        for (uint8_t bit = 0; bit < 8; ++bit) {
            if (mask & (1u << bit)) table[mask][n++] = bit;
        }
    }
    return table;
}
constexpr std::array<std::array<uint8_t, 8>, 256> kCompress = make_compress_table();

// Stores the lanes of v whose bit is set in `mask` to out, packed to the
// front; returns how many there were. Writes a whole vector.
AVX2_FN inline size_t store_accepted(int32_t* out, __m256i v, unsigned mask) {
    uint64_t order;
    std::memcpy(&order, kCompress[mask].data(), 8);
    const __m256i index = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(order)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(v, index));
    return static_cast<size_t>(__builtin_popcount(mask));
}

AVX2_FN inline unsigned lanes_below(__m256i v, __m256i limit) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, v))));
}

AVX2_FN size_t take_uniform_avx2(Poly& p, std::span<const uint8_t> bytes) {
    alignas(32) int32_t accepted[kN + 8];  // room for one whole vector past kN
    // Dwords 0-3 feed lanes 0-3 (bytes 0-11); dwords 3-6 feed lanes 4-7 (bytes 12-23).
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i low23 = _mm256_set1_epi32(0x7fffff);
    const __m256i q = _mm256_set1_epi32(kQ);
    size_t filled = 0;
    size_t i = 0;
    for (; i + 32 <= bytes.size() && filled < kN; i += 24) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes.data() + i));
        v = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, spread), gather);
        v = _mm256_and_si256(v, low23);
        filled += store_accepted(accepted + filled, v, lanes_below(v, q));
    }
    filled = take_uniform_candidates(accepted, std::min(filled, kN), bytes.subspan(i));
    std::memcpy(p.data(), accepted, filled * sizeof(int32_t));
    return filled;
}

// Four bytes at a time: each byte is copied to two lanes, shifted by 0 and 4
// to give its low and high half, and halves below 15 map to eta - (b mod 5),
// with b mod 5 = b - 5 floor(13 b / 64) for b < 16.
AVX2_FN size_t take_bounded_avx2(Poly& p, std::span<const uint8_t> bytes) {
    alignas(32) int32_t accepted[kN + 8];  // room for one whole vector past kN
    const __m128i pairs = _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i halves = _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4);
    const __m256i fifteen = _mm256_set1_epi32(15);
    size_t filled = 0;
    size_t i = 0;
    for (; i + 4 <= bytes.size() && filled < kN; i += 4) {
        int32_t four;
        std::memcpy(&four, bytes.data() + i, 4);
        const __m256i doubled = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(_mm_cvtsi32_si128(four), pairs));
        const __m256i b = _mm256_and_si256(_mm256_srlv_epi32(doubled, halves), fifteen);
        const __m256i fifths = _mm256_srli_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(13)), 6);
        const __m256i mod5 = _mm256_sub_epi32(b, _mm256_mullo_epi32(fifths, _mm256_set1_epi32(5)));
        const __m256i value = _mm256_sub_epi32(_mm256_set1_epi32(kEta), mod5);
        // Which half-bytes were 15 (rejected) says nothing of the coefficients kept.
        filled += store_accepted(accepted + filled, value, declassified(lanes_below(b, fifteen)));
    }
    filled = take_bounded_candidates(accepted, std::min(filled, kN), bytes.subspan(i));
    std::memcpy(p.data(), accepted, filled * sizeof(int32_t));
    return filled;
}

}  // namespace

size_t take_uniform(Poly& p, std::span<const uint8_t> bytes) { return take_uniform_avx2(p, bytes); }
size_t take_bounded(Poly& p, std::span<const uint8_t> bytes) { return take_bounded_avx2(p, bytes); }

}  // namespace kestrune::pqsig::avx2

#else

// Never called where the processor check cannot succeed; a call would be a
// bug, so it stops the program rather than give a wrong answer.
namespace kestrune::pqsig::avx2 {
size_t take_uniform(Poly&, std::span<const uint8_t>) { __builtin_trap(); }
size_t take_bounded(Poly&, std::span<const uint8_t>) { __builtin_trap(); }
}  // namespace kestrune::pqsig::avx2

#endif
