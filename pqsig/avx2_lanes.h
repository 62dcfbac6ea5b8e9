// Eight-lane int32 helpers shared by the AVX2 files: unaligned loads and
// stores of coefficients and the lane forms of reduce32 and freeze (poly.h).
#pragma once

#include "pqsig/avx2_target.h"
#include "pqsig/params.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::avx2 {

AVX2_FN inline __m256i load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
AVX2_FN inline void store(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

AVX2_FN inline __m256i reduce32_lanes(__m256i a) {
    const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1 << 22)), 23);
    return _mm256_sub_epi32(a, _mm256_mullo_epi32(t, _mm256_set1_epi32(kQ)));
}

AVX2_FN inline __m256i add_q_if_negative_lanes(__m256i a) {
    return _mm256_add_epi32(a, _mm256_and_si256(_mm256_srai_epi32(a, 31), _mm256_set1_epi32(kQ)));
}

}  // namespace kestrune::pqsig::avx2

#endif
