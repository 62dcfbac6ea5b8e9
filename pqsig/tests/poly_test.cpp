// The transform pipeline multiplies in Z_q[X]/(X^256 + 1): checked against
// schoolbook multiplication, on every path the processor has.
#include "pqsig/poly.h"

#include <gtest/gtest.h>

#include <random>

#include "pqsig/simd.h"
#include "pqsig/tests/signature_paths.h"

namespace kestrune::pqsig {
namespace {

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
    for (size_t i = 0; i < kN; ++i) c[i] = static_cast<int32_t>(((acc[i] % kQ) + kQ) % kQ);
    return c;
}

Poly ntt_product(Poly a, Poly b) {
    ntt(a);
    ntt(b);
    Poly c{};
    pointwise_montgomery(c, a, b);
    inv_ntt_to_mont(c);
    freeze(c);
    return c;
}

Poly random_poly(std::mt19937& rng, int32_t bound) {
    std::uniform_int_distribution<int32_t> coefficient(-bound, bound);
    Poly p{};
    for (int32_t& x : p) x = coefficient(rng);
    return p;
}

TEST(PolyTransform, MultipliesLikeSchoolbookOnEveryPath) {
    std::mt19937 rng(2024);
    for (const SimdLevel path : {SimdLevel::portable, SimdLevel::avx2, SimdLevel::avx512}) {
        if (testsupport::missing_on_this_processor(path)) continue;
        const testsupport::ForcedSignaturePath forced(path);
        SCOPED_TRACE(testsupport::name_of(path));
        // Full-range coefficients, and the extremes every caller may pass.
        for (const int32_t bound : {kQ - 1, kGamma1, 1}) {
            const Poly a = random_poly(rng, bound), b = random_poly(rng, kQ - 1);
            EXPECT_EQ(ntt_product(a, b), schoolbook_product(a, b)) << "bound " << bound;
        }
        Poly extreme{};
        extreme.fill(kQ - 1);
        EXPECT_EQ(ntt_product(extreme, extreme), schoolbook_product(extreme, extreme));
    }
}

}  // namespace
}  // namespace kestrune::pqsig
