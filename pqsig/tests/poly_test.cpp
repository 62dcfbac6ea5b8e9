// The transform pipeline multiplies in Z_q[X]/(X^256 + 1): checked against
// schoolbook multiplication, on every path the processor has, which must
// also give the same representatives at every step; and the
// reductions and norm checks on the edges of their ranges.
#include "pqsig/poly.h"

#include <gtest/gtest.h>

#include <random>

#include "pqsig/simd.h"
#include "pqsig/tests/path_twins.h"

namespace kestrune::pqsig {
namespace {

// Reference product: each term is reduced mod kQ first, so the int64 sums stay small. A term whose
// degree reaches kN wraps around with its sign flipped.
Poly schoolbook_product(const Poly& a, const Poly& b) {
    std::array<int64_t, kN> acc{};
    for (size_t i = 0; i < kN; ++i) {
        for (size_t j = 0; j < kN; ++j) {
            const int64_t term = int64_t{a[i]} * b[j] % kQ;
            if (i + j < kN) {
                acc[i + j] += term;
            } else {
                acc[i + j - kN] -= term;  // X^256 = -1
            }
        }
    }
    Poly c{};
    // C++'s % keeps the sign of a negative dividend, so adding kQ and taking % again gives the
    // canonical value in [0, kQ).
    for (size_t i = 0; i < kN; ++i) c[i] = static_cast<int32_t>(((acc[i] % kQ) + kQ) % kQ);
    return c;
}

// Takes copies because the transforms work in place. Matching the schoolbook product requires
// inv_ntt_to_mont to cancel the Montgomery factor that pointwise_montgomery leaves. freeze then
// makes the comparison exact.
Poly ntt_product(Poly a, Poly b) {
    ntt(a);
    ntt(b);
    Poly c{};
    pointwise_montgomery(c, a, b);
    inv_ntt_to_mont(c);
    freeze(c);
    return c;
}

// Coefficients are uniform over [-bound, bound], both ends included.
Poly random_poly(std::mt19937& rng, int32_t bound) {
    std::uniform_int_distribution<int32_t> coefficient(-bound, bound);
    Poly p{};
    for (int32_t& x : p) x = coefficient(rng);
    return p;
}

TEST(PolyTransform, MultipliesLikeSchoolbookOnEveryPath) {
    std::mt19937 rng(2024);
    for (const SignaturePath path : {SignaturePath::portable, SignaturePath::avx2, SignaturePath::avx512}) {
        if (testsupport::missing_on_this_processor(path)) continue;
        // The guard returns to the processor's own path at the end of each iteration.
        const testsupport::ForcedSignaturePath forced(path);
        SCOPED_TRACE(testsupport::name_of(path));
        // Full-range coefficients, and the extremes every caller may pass.
        for (const int32_t bound : {kQ - 1, kGamma1, 1}) {
            // Only a varies its range; b always spans [-(kQ - 1), kQ - 1].
            const Poly a = random_poly(rng, bound), b = random_poly(rng, kQ - 1);
            EXPECT_EQ(ntt_product(a, b), schoolbook_product(a, b)) << "bound " << bound;
        }
        // All coefficients at kQ - 1 make every term as large as the inputs allow.
        Poly extreme{};
        extreme.fill(kQ - 1);
        EXPECT_EQ(ntt_product(extreme, extreme), schoolbook_product(extreme, extreme));
    }
}

using testsupport::expect_paths_agree;

TEST(PolyTransform, PathsGiveTheSameRepresentatives) {
    std::mt19937 rng(77);
    for (int round = 0; round < 4; ++round) {
        // big feeds the forward transform with coefficients up to 2^30 in size; small feeds the
        // inverse.
        const Poly big = random_poly(rng, (1 << 30)), small = random_poly(rng, kQ - 1);
        expect_paths_agree([&] {
            Poly a = big;
            ntt(a);
            return a;
        });
        expect_paths_agree([&] {
            Poly a = small;
            inv_ntt_to_mont(a);
            return a;
        });
        PolyMatrix m{};
        PolyVecL v{};
        for (auto& row : m) {
            for (Poly& p : row) {
                p = random_poly(rng, kQ - 1);
                for (int32_t& x : p) x = add_q_if_negative(x);
            }
        }
        for (Poly& p : v) p = random_poly(rng, 9 * kQ - 1);
        const PolyVecK product = expect_paths_agree([&] {
            PolyVecK out{};
            matrix_vector_montgomery(out, m, v);
            return out;
        });
        // Each row is the sum of its pointwise products.
        for (size_t row = 0; row < kK; ++row) {
            for (size_t i = 0; i < kN; ++i) {
                int64_t want = 0;
                for (size_t col = 0; col < kL; ++col) want += int64_t{m[row][col][i]} * v[col][i];
                // Shifting left by 32 multiplies by 2^32, so any representative congruent to the
                // row sum times 2^-32 mod kQ passes. Any int32 shifted this way still fits in
                // int64.
                const int64_t got = int64_t{product[row][i]} << 32;
                ASSERT_EQ(((got - want) % kQ + kQ) % kQ, 0);
            }
        }
    }
}

TEST(PolyReduction, FreezeAndReduce32OverTheirWholeRange) {
    constexpr int32_t kTop = (1 << 30) + ((1 << 30) - (1 << 22) - 1);  // 2^31 - 2^22 - 1
    Poly a{};
    const int32_t edges[] = {INT32_MIN, -kQ - 1, -kQ, -kQ + 1, -1, 0, 1, kQ - 1, kQ, kQ + 1, 2 * kQ, kTop};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, kTop);
    // The first std::size(edges) coefficients are the edge values; the rest are random over the
    // same range.
    for (size_t i = 0; i < kN; ++i) a[i] = i < std::size(edges) ? edges[i] : any(rng);
    const Poly frozen = expect_paths_agree([&] {
        Poly p = a;
        freeze(p);
        return p;
    });
    const Poly reduced = expect_paths_agree([&] {
        Poly p = a;
        reduce32(p);
        return p;
    });
    for (size_t i = 0; i < kN; ++i) {
        // freeze must give the canonical residue; reduce32 only has to give a congruent value
        // within the size bound checked below.
        const int64_t want = (int64_t{a[i]} % kQ + kQ) % kQ;
        EXPECT_EQ(frozen[i], want) << a[i];
        EXPECT_EQ(((int64_t{reduced[i]} - a[i]) % kQ), 0) << a[i];
        EXPECT_LE(std::abs(reduced[i]), 6283008) << a[i];
    }
}

TEST(PolyNorm, AllBelowAtTheBoundOnEitherSide) {
    struct Case {
        int32_t bound;
        int32_t value;
        bool below;
    };
    const Case cases[] = {
        {kGamma1 - kBeta, kGamma1 - kBeta - 1, true},
        {kGamma1 - kBeta, kGamma1 - kBeta, false},
        {kGamma1 - kBeta, -(kGamma1 - kBeta - 1), true},
        {kGamma1 - kBeta, -(kGamma1 - kBeta), false},
        {kGamma2 - kBeta, kGamma2 - kBeta, false},
        {kGamma2 - kBeta, -(kGamma2 - kBeta), false},
        {kGamma2, kGamma2 - 1, true},
        {kGamma2, -kGamma2, false},
        {kGamma2, 6283008, false},
        {kGamma2, -6283008, false},
    };
    for (const Case& c : cases) {
        for (const size_t at : {size_t{0}, size_t{131}, kN - 1}) {
            Poly p{};
            // Every other coefficient is bound - 1, which is below the bound, so p[at] alone
            // decides. The cases show the test is |x| < bound: it fails at bound and at -bound.
            p.fill(c.bound - 1);
            p[at] = c.value;
            EXPECT_EQ(expect_paths_agree([&] { return all_below(p, c.bound); }), c.below)
                << c.value << " against " << c.bound << " at " << at;
        }
    }
}

}  // namespace
}  // namespace kestrune::pqsig
