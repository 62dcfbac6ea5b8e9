#include "pqsig/rejection_avx512.h"

#include <algorithm>
#include <cstring>

#include "pqsig/avx2_target.h"
#include "pqsig/uniform_candidates.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::avx512 {
namespace {

// Sixteen candidates from 48 bytes per step. Candidate j is bytes [3j, 3j + 3):
// it starts at byte 3j mod 4 of dword 3j / 4 and may run into the next
// dword, so each lane takes both dwords and shifts them together.
AVX512_FN size_t take_uniform_avx512(Poly& p, std::span<const uint8_t> bytes) {
    alignas(64) int32_t accepted[kN + 16];  // room for one whole vector past kN
    const __m512i low_dword = _mm512_setr_epi32(0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11);
    const __m512i high_dword = _mm512_add_epi32(low_dword, _mm512_set1_epi32(1));
    const __m512i shift = _mm512_setr_epi32(0, 24, 16, 8, 0, 24, 16, 8, 0, 24, 16, 8, 0, 24, 16, 8);
    // 32 - shift: a shift of 32 or more gives zero, as the lanes that start at byte 0 need.
    const __m512i back_shift = _mm512_sub_epi32(_mm512_set1_epi32(32), shift);
    const __m512i low23 = _mm512_set1_epi32(0x7fffff);
    const __m512i q = _mm512_set1_epi32(kQ);
    size_t filled = 0;
    size_t i = 0;
    // Each step reads 64 bytes (a whole vector) and consumes 48.
    for (; i + 64 <= bytes.size() && filled < kN; i += 48) {
        const __m512i v = _mm512_loadu_si512(bytes.data() + i);
        const __m512i low = _mm512_srlv_epi32(_mm512_permutexvar_epi32(low_dword, v), shift);
        const __m512i high = _mm512_sllv_epi32(_mm512_permutexvar_epi32(high_dword, v), back_shift);
        const __m512i candidates = _mm512_and_si512(_mm512_or_si512(low, high), low23);
        const __mmask16 below_q = _mm512_cmplt_epi32_mask(candidates, q);
        _mm512_storeu_si512(accepted + filled, _mm512_maskz_compress_epi32(below_q, candidates));
        filled += static_cast<size_t>(__builtin_popcount(below_q));
    }
    filled = take_uniform_candidates(accepted, std::min(filled, kN), bytes.subspan(i));
    std::memcpy(p.data(), accepted, filled * sizeof(int32_t));
    return filled;
}

}  // namespace

size_t take_uniform(Poly& p, std::span<const uint8_t> bytes) { return take_uniform_avx512(p, bytes); }

}  // namespace kestrune::pqsig::avx512

#else

// Never called where the processor check cannot succeed; a call would be a
// bug, so it stops the program rather than give a wrong answer.
namespace kestrune::pqsig::avx512 {
size_t take_uniform(Poly&, std::span<const uint8_t>) { __builtin_trap(); }
}  // namespace kestrune::pqsig::avx512

#endif
