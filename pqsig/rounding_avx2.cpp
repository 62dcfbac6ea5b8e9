/*
 * Eight-lane AVX2 forms of use_hints, decompose, power2round and make_hints, each looping over a
 * polynomial eight coefficients at a time and matching the scalar functions of rounding.h bit for
 * bit. decompose_lanes is shared by use_hints and decompose, so both fold the top interval the
 * same way. Builds without KESTRUNE_AVX2_BUILD keep only trapping stubs.
 */
#include "pqsig/rounding_avx2.h"

#include "pqsig/avx2_lanes.h"
#include "pqsig/rounding.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::avx2 {
namespace {

using namespace rounding_detail;

struct SplitLanes {
    __m256i high;
    __m256i low;
};

// decompose() on eight canonical lanes: high = floor((r + gamma2 - 1) / 2 gamma2)
// by multiply and shift, the top interval folded to 0 (with low = r - q).
AVX2_FN inline SplitLanes decompose_lanes(__m256i r) {
    const __m256i m = _mm256_set1_epi64x(static_cast<long long>(kDivMultiplier));
    const __m256i x = _mm256_add_epi32(r, _mm256_set1_epi32(kGamma2 - 1));
    // _mm256_mul_epu32 multiplies only the low dword of each 64-bit lane, so even lanes are
    // divided in place and odd lanes are first shifted down by 32. Their quotients are shifted
    // back up and ORed in, which works because a shift of 48 leaves each quotient well inside 32
    // bits.
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, m), kDivShift);
    const __m256i odd =
        _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), m), kDivShift), 32);
    const __m256i high = _mm256_or_si256(even, odd);
    const __m256i low = _mm256_sub_epi32(r, _mm256_mullo_epi32(high, _mm256_set1_epi32(kTwoGamma2)));
    // fold is -1 where high reached kHighMax. andnot clears those highs to 0, and adding fold
    // subtracts 1 from low, the same as the scalar low -= fold & 1.
    const __m256i fold = _mm256_cmpeq_epi32(high, _mm256_set1_epi32(kHighMax));
    return {_mm256_andnot_si256(fold, high), _mm256_add_epi32(low, fold)};  // fold is -1 where high was 16
}

AVX2_FN void use_hints_avx2(Poly& w1, const Poly& h, const Poly& w) {
    const __m256i one = _mm256_set1_epi32(1);
    for (size_t j = 0; j < kN; j += 8) {
        const SplitLanes s = decompose_lanes(add_q_if_negative_lanes(load(w.data() + j)));
        // +1 where low > 0, -1 elsewhere, applied only where the hint is set.
        const __m256i not_positive = _mm256_cmpgt_epi32(one, s.low);  // all ones where low <= 0
        // Both compare results are all ones or zero, so delta is -1 or 1 and is kept only where h
        // is exactly 1. For example, high 0 with low -5 and a hint gives -1, which & 15 turns into
        // 15, as the scalar use_hint does.
        const __m256i delta = _mm256_or_si256(not_positive, one);     // then -1, else 1
        const __m256i hinted = _mm256_cmpeq_epi32(load(h.data() + j), one);
        const __m256i high = _mm256_add_epi32(s.high, _mm256_and_si256(delta, hinted));
        store(w1.data() + j, _mm256_and_si256(high, _mm256_set1_epi32(15)));
    }
}

AVX2_FN void decompose_avx2(Poly& high, Poly& low, const Poly& r) {
    for (size_t j = 0; j < kN; j += 8) {
        const SplitLanes s = decompose_lanes(add_q_if_negative_lanes(load(r.data() + j)));
        store(high.data() + j, s.high);
        store(low.data() + j, s.low);
    }
}

AVX2_FN void power2round_avx2(Poly& high, Poly& low, const Poly& r) {
    for (size_t j = 0; j < kN; j += 8) {
        // reduce32 then add_q_if_negative puts each lane in [0, q) as the scalar freeze does, so
        // the arithmetic shift sees no negative input.
        const __m256i x = add_q_if_negative_lanes(reduce32_lanes(load(r.data() + j)));
        const __m256i h = _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_set1_epi32((1 << (kD - 1)) - 1)), kD);
        store(high.data() + j, h);
        store(low.data() + j, _mm256_sub_epi32(x, _mm256_slli_epi32(h, kD)));
    }
}

AVX2_FN int32_t make_hints_avx2(Poly& h, const Poly& low, const Poly& high) {
    const __m256i gamma2 = _mm256_set1_epi32(kGamma2);
    const __m256i minus_gamma2 = _mm256_set1_epi32(-kGamma2);
    __m256i count = _mm256_setzero_si256();
    for (size_t j = 0; j < kN; j += 8) {
        const __m256i l = load(low.data() + j);
        const __m256i at_floor = _mm256_cmpeq_epi32(l, minus_gamma2);
        const __m256i high_is_zero = _mm256_cmpeq_epi32(load(high.data() + j), _mm256_setzero_si256());
        // The lanes that move are those with low > gamma2, low < -gamma2, or low == -gamma2 with
        // high != 0, the same cases as make_hint. Shifting right by 31 turns each all-ones mask
        // into 1.
        const __m256i moved =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(l, gamma2), _mm256_cmpgt_epi32(minus_gamma2, l)),
                            _mm256_andnot_si256(high_is_zero, at_floor));
        const __m256i bit = _mm256_srli_epi32(moved, 31);
        store(h.data() + j, bit);
        count = _mm256_add_epi32(count, bit);
    }
    // Horizontal sum: the two 128-bit halves are added, then the 64-bit pairs swapped by 0x4e and
    // added, then neighbours swapped by 0xb1 and added, leaving the total in dword 0.
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(count), _mm256_extracti128_si256(count, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4e));
    return _mm_cvtsi128_si32(_mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 0xb1)));
}

}  // namespace

// Plain entry points for rounding.cpp's dispatch; the work is in the AVX2_FN bodies above.
void use_hints(Poly& w1, const Poly& h, const Poly& w) { use_hints_avx2(w1, h, w); }
void decompose(Poly& high, Poly& low, const Poly& r) { decompose_avx2(high, low, r); }
void power2round(Poly& high, Poly& low, const Poly& r) { power2round_avx2(high, low, r); }
int32_t make_hints(Poly& h, const Poly& low, const Poly& high) { return make_hints_avx2(h, low, high); }

}  // namespace kestrune::pqsig::avx2

#else

// Never called where the processor check cannot succeed; a call would be a
// bug, so it stops the program rather than give a wrong answer.
namespace kestrune::pqsig::avx2 {
void use_hints(Poly&, const Poly&, const Poly&) { __builtin_trap(); }
void decompose(Poly&, Poly&, const Poly&) { __builtin_trap(); }
void power2round(Poly&, Poly&, const Poly&) { __builtin_trap(); }
int32_t make_hints(Poly&, const Poly&, const Poly&) { __builtin_trap(); }
}  // namespace kestrune::pqsig::avx2

#endif
