#include "pqsig/poly_avx2.h"

#include "pqsig/avx2_lanes.h"
#include "pqsig/ntt_constants.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::avx2 {
namespace {

using namespace ntt_constants;

// Eight lanes of int32, as two halves of 64-bit products: lanes 0, 2, 4, 6
// in `even` and lanes 1, 3, 5, 7 in `odd`.
struct Products {
    __m256i even;
    __m256i odd;
};

// The odd lanes of x moved to the even ones, where _mm256_mul_epi32 reads
// them; a shuffle, so that it leaves the multiplier ports to the products.
AVX2_FN inline __m256i odd_lanes(__m256i x) { return _mm256_shuffle_epi32(x, 0xf5); }

AVX2_FN inline Products multiply(__m256i a, __m256i b) {
    return {_mm256_mul_epi32(a, b), _mm256_mul_epi32(odd_lanes(a), odd_lanes(b))};
}

AVX2_FN inline Products add(Products x, Products y) {
    return {_mm256_add_epi64(x.even, y.even), _mm256_add_epi64(x.odd, y.odd)};
}

// The Montgomery reduction of each 64-bit product, as montgomery_reduce does it:
// t = low32(p) * q^-1 mod 2^32, result = (p - t q) / 2^32.
AVX2_FN inline __m256i reduce(Products p) {
    const __m256i q_inv = _mm256_set1_epi32(static_cast<int32_t>(kQInv));
    const __m256i q = _mm256_set1_epi32(kQ);
    const __m256i even = _mm256_sub_epi64(p.even, _mm256_mul_epi32(_mm256_mul_epi32(p.even, q_inv), q));
    const __m256i odd = _mm256_sub_epi64(p.odd, _mm256_mul_epi32(_mm256_mul_epi32(p.odd, q_inv), q));
    return _mm256_blend_epi32(odd_lanes(even), odd, 0xaa);
}

AVX2_FN inline __m256i montgomery_multiply(__m256i a, __m256i b) { return reduce(multiply(a, b)); }

// Transposes the 8x8 block r[0..7] of int32 (row i becomes column i).
AVX2_FN inline void transpose(__m256i* r) {
    __m256i t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

// The twiddle factors of the four last forward levels (first inverse levels)
// for a group g of 64 coefficients. Level len=8 has one factor for each
// 16-coefficient block 4g + t. For the three levels below, which run on the
// transposed group, lane i serves the 8-coefficient block 8g + i: len=4 has
// one factor per block, len=2 two, len=1 four. The inverse uses the negated
// factors in reverse order.
struct GroupZetas {
    int32_t len8[4];
    alignas(32) int32_t len4[8];
    alignas(32) int32_t len2[2][8];
    alignas(32) int32_t len1[4][8];
};

constexpr std::array<GroupZetas, 4> make_group_zetas(bool inverse) {
    std::array<GroupZetas, 4> z{};
    const auto at = [inverse](size_t m, size_t level_end) {
        // Forward level entries m count up from level_end/2; inverse ones count
        // down from level_end - 1 and are negated.
        return inverse ? -kZetas[level_end - 1 - (m - level_end / 2)] : kZetas[m];
    };
    for (size_t g = 0; g < 4; ++g) {
        for (size_t t = 0; t < 4; ++t) z[g].len8[t] = at(16 + 4 * g + t, 32);
        for (size_t i = 0; i < 8; ++i) {
            const size_t block = 8 * g + i;
            z[g].len4[i] = at(32 + block, 64);
            for (size_t h = 0; h < 2; ++h) z[g].len2[h][i] = at(64 + 2 * block + h, 128);
            for (size_t s = 0; s < 4; ++s) z[g].len1[s][i] = at(128 + 4 * block + s, 256);
        }
    }
    return z;
}
constexpr std::array<GroupZetas, 4> kForwardGroupZetas = make_group_zetas(false);
constexpr std::array<GroupZetas, 4> kInverseGroupZetas = make_group_zetas(true);

AVX2_FN inline void forward_butterfly(__m256i& lo, __m256i& hi, __m256i zeta) {
    const __m256i t = montgomery_multiply(zeta, hi);
    hi = _mm256_sub_epi32(lo, t);
    lo = _mm256_add_epi32(lo, t);
}

AVX2_FN inline void inverse_butterfly(__m256i& lo, __m256i& hi, __m256i zeta) {
    const __m256i t = lo;
    lo = _mm256_add_epi32(t, hi);
    hi = montgomery_multiply(zeta, _mm256_sub_epi32(t, hi));
}

// Levels len = 4, 2, 1 on one transposed group: r[k] holds coefficient k of
// each of the group's eight blocks.
AVX2_FN void forward_small_levels(__m256i* r, const GroupZetas& z) {
    const __m256i z4 = load(z.len4);
    for (int k = 0; k < 4; ++k) forward_butterfly(r[k], r[k + 4], z4);
    for (int h = 0; h < 2; ++h) {
        const __m256i z2 = load(z.len2[h]);
        forward_butterfly(r[4 * h], r[4 * h + 2], z2);
        forward_butterfly(r[4 * h + 1], r[4 * h + 3], z2);
    }
    for (int s = 0; s < 4; ++s) forward_butterfly(r[2 * s], r[2 * s + 1], load(z.len1[s]));
}

AVX2_FN void inverse_small_levels(__m256i* r, const GroupZetas& z) {
    for (int s = 0; s < 4; ++s) inverse_butterfly(r[2 * s], r[2 * s + 1], load(z.len1[s]));
    for (int h = 0; h < 2; ++h) {
        const __m256i z2 = load(z.len2[h]);
        inverse_butterfly(r[4 * h], r[4 * h + 2], z2);
        inverse_butterfly(r[4 * h + 1], r[4 * h + 3], z2);
    }
    const __m256i z4 = load(z.len4);
    for (int k = 0; k < 4; ++k) inverse_butterfly(r[k], r[k + 4], z4);
}

// The four small levels on each group of 64 coefficients, in registers:
// len=8 on the group as loaded, the three below it transposed so that each
// vector holds one coefficient position of eight blocks.
AVX2_FN void small_levels(int32_t* p, bool inverse) {
    for (size_t g = 0; g < 4; ++g) {
        __m256i r[8];
        for (size_t i = 0; i < 8; ++i) r[i] = load(p + 64 * g + 8 * i);
        if (inverse) {
            const GroupZetas& z = kInverseGroupZetas[g];
            transpose(r);
            inverse_small_levels(r, z);
            transpose(r);
            for (int t = 0; t < 4; ++t) inverse_butterfly(r[2 * t], r[2 * t + 1], _mm256_set1_epi32(z.len8[t]));
        } else {
            const GroupZetas& z = kForwardGroupZetas[g];
            for (int t = 0; t < 4; ++t) forward_butterfly(r[2 * t], r[2 * t + 1], _mm256_set1_epi32(z.len8[t]));
            transpose(r);
            forward_small_levels(r, z);
            transpose(r);
        }
        for (size_t i = 0; i < 8; ++i) store(p + 64 * g + 8 * i, r[i]);
    }
}

AVX2_FN void ntt_avx2(Poly& a) {
    int32_t* p = a.data();
    size_t m = 0;
    for (size_t len = 128; len >= 16; len >>= 1) {
        for (size_t start = 0; start < kN; start += 2 * len) {
            const __m256i zeta = _mm256_set1_epi32(kZetas[++m]);
            for (size_t j = start; j < start + len; j += 8) {
                __m256i lo = load(p + j), hi = load(p + j + len);
                forward_butterfly(lo, hi, zeta);
                store(p + j, lo);
                store(p + j + len, hi);
            }
        }
    }
    small_levels(p, false);
}

AVX2_FN void inv_ntt_avx2(Poly& a) {
    int32_t* p = a.data();
    small_levels(p, true);
    size_t m = 16;
    for (size_t len = 16; len < kN / 2; len <<= 1) {
        for (size_t start = 0; start < kN; start += 2 * len) {
            const __m256i zeta = _mm256_set1_epi32(-kZetas[--m]);
            for (size_t j = start; j < start + len; j += 8) {
                __m256i lo = load(p + j), hi = load(p + j + len);
                inverse_butterfly(lo, hi, zeta);
                store(p + j, lo);
                store(p + j + len, hi);
            }
        }
    }
    // The last level applies the final scaling as it goes.
    const __m256i scale = _mm256_set1_epi32(kInvNttScale);
    const __m256i scaled_zeta = _mm256_set1_epi32(kInvNttLastScaledZeta);
    for (size_t j = 0; j < kN / 2; j += 8) {
        const __m256i lo = load(p + j), hi = load(p + j + kN / 2);
        store(p + j, montgomery_multiply(scale, _mm256_add_epi32(lo, hi)));
        store(p + j + kN / 2, montgomery_multiply(scaled_zeta, _mm256_sub_epi32(lo, hi)));
    }
}

AVX2_FN void pointwise_avx2(Poly& c, const Poly& a, const Poly& b) {
    for (size_t j = 0; j < kN; j += 8) store(c.data() + j, montgomery_multiply(load(a.data() + j), load(b.data() + j)));
}

// Two rows at a time, so that each vector of v and its odd lanes are read
// and split once for both; the products of a row are summed in 64 bits and
// reduced once.
AVX2_FN void matrix_vector_avx2(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v) {
    for (size_t row = 0; row < kK; row += 2) {
        for (size_t j = 0; j < kN; j += 8) {
            Products first{_mm256_setzero_si256(), _mm256_setzero_si256()};
            Products second = first;
            for (size_t col = 0; col < kL; ++col) {
                const __m256i x = load(v[col].data() + j);
                const __m256i x_odd = odd_lanes(x);
                const __m256i a0 = load(a[row][col].data() + j), a1 = load(a[row + 1][col].data() + j);
                first = add(first, {_mm256_mul_epi32(a0, x), _mm256_mul_epi32(odd_lanes(a0), x_odd)});
                second = add(second, {_mm256_mul_epi32(a1, x), _mm256_mul_epi32(odd_lanes(a1), x_odd)});
            }
            store(out[row].data() + j, reduce(first));
            store(out[row + 1].data() + j, reduce(second));
        }
    }
}

AVX2_FN void reduce32_avx2(Poly& a) {
    for (size_t j = 0; j < kN; j += 8) store(a.data() + j, reduce32_lanes(load(a.data() + j)));
}

AVX2_FN void add_avx2(Poly& c, const Poly& a, const Poly& b) {
    for (size_t j = 0; j < kN; j += 8) store(c.data() + j, _mm256_add_epi32(load(a.data() + j), load(b.data() + j)));
}

AVX2_FN void subtract_avx2(Poly& c, const Poly& a, const Poly& b) {
    for (size_t j = 0; j < kN; j += 8) store(c.data() + j, _mm256_sub_epi32(load(a.data() + j), load(b.data() + j)));
}

AVX2_FN void freeze_avx2(Poly& a) {
    for (size_t j = 0; j < kN; j += 8) store(a.data() + j, add_q_if_negative_lanes(reduce32_lanes(load(a.data() + j))));
}

// Collects (bound - 1 - |x|) of every lane, whose sign bit marks a violation,
// so that the verdict is the only thing that depends on the coefficients.
AVX2_FN bool all_below_avx2(const Poly& a, int32_t bound) {
    const __m256i limit = _mm256_set1_epi32(bound - 1);
    __m256i violation = _mm256_setzero_si256();
    for (size_t j = 0; j < kN; j += 8)
        violation = _mm256_or_si256(violation, _mm256_sub_epi32(limit, _mm256_abs_epi32(load(a.data() + j))));
    return _mm256_movemask_ps(_mm256_castsi256_ps(violation)) == 0;
}

}  // namespace

void reduce32(Poly& a) { reduce32_avx2(a); }
void freeze(Poly& a) { freeze_avx2(a); }
void add(Poly& c, const Poly& a, const Poly& b) { add_avx2(c, a, b); }
void subtract(Poly& c, const Poly& a, const Poly& b) { subtract_avx2(c, a, b); }
bool all_below(const Poly& a, int32_t bound) { return all_below_avx2(a, bound); }
void ntt(Poly& a) { ntt_avx2(a); }
void inv_ntt_to_mont(Poly& a) { inv_ntt_avx2(a); }
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) { pointwise_avx2(c, a, b); }
void matrix_vector_montgomery(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v) { matrix_vector_avx2(out, a, v); }

}  // namespace kestrune::pqsig::avx2

#else

// Never called where the processor check cannot succeed; a call would be a
// bug, so it stops the program rather than give a wrong answer.
namespace kestrune::pqsig::avx2 {
void ntt(Poly&) { __builtin_trap(); }
void inv_ntt_to_mont(Poly&) { __builtin_trap(); }
void pointwise_montgomery(Poly&, const Poly&, const Poly&) { __builtin_trap(); }
void matrix_vector_montgomery(PolyVecK&, const PolyMatrix&, const PolyVecL&) { __builtin_trap(); }
bool all_below(const Poly&, int32_t) { __builtin_trap(); }
void reduce32(Poly&) { __builtin_trap(); }
void freeze(Poly&) { __builtin_trap(); }
void add(Poly&, const Poly&, const Poly&) { __builtin_trap(); }
void subtract(Poly&, const Poly&, const Poly&) { __builtin_trap(); }
}  // namespace kestrune::pqsig::avx2

#endif
