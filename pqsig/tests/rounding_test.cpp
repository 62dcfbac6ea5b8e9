// The coefficient-wise rounding against the textbook definitions (modular
// reductions and branches, written independently here), on both paths.
#include "pqsig/rounding.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pqsig/tests/path_twins.h"

namespace kestrune::pqsig {
namespace {

using testsupport::expect_paths_agree;

constexpr int32_t kTwoGamma2 = 2 * kGamma2;

// x mod+- m: the representative in (-m/2, m/2].
int32_t centred_mod(int64_t x, int32_t m) {
    int64_t r = ((x % m) + m) % m;
    if (r > m / 2) r -= m;
    return static_cast<int32_t>(r);
}

int32_t canonical(int64_t x) { return static_cast<int32_t>(((x % kQ) + kQ) % kQ); }

Split reference_decompose(int32_t r) {
    const int32_t low = centred_mod(r, kTwoGamma2);
    if (r - low == kQ - 1) return {0, low - 1};
    return {(r - low) / kTwoGamma2, low};
}

// Inputs in (-q, q) around every place the rounding changes course: both
// ends of the range, each interval boundary of decompose and the fold at the top.
std::vector<int32_t> edge_inputs() {
    std::vector<int32_t> v = {0, 1, -1, kQ - 1, -(kQ - 1), kQ - kGamma2, kQ - kGamma2 - 1, kQ - kGamma2 + 1};
    for (int32_t k = 0; k <= 16; ++k) {
        for (const int32_t d : {-1, 0, 1}) {
            const int32_t x = k * kTwoGamma2 + kGamma2 + d;
            if (x < kQ) v.insert(v.end(), {x, -x});
        }
    }
    return v;
}

// Polynomials holding the edge inputs, then random ones in (-q, q).
std::vector<Poly> inputs() {
    const std::vector<int32_t> edges = edge_inputs();
    std::vector<Poly> polys(4);
    std::mt19937 rng(17);
    std::uniform_int_distribution<int32_t> any(-(kQ - 1), kQ - 1);
    for (size_t i = 0; i < polys.size() * kN; ++i) polys[i / kN][i % kN] = i < edges.size() ? edges[i] : any(rng);
    return polys;
}

TEST(Rounding, DecomposeMatchesTheDefinition) {
    for (const Poly& r : inputs()) {
        const auto [high, low] = expect_paths_agree([&] {
            std::pair<Poly, Poly> out;
            decompose(out.first, out.second, r);
            return out;
        });
        for (size_t j = 0; j < kN; ++j) {
            const Split want = reference_decompose(canonical(r[j]));
            ASSERT_EQ(high[j], want.high) << "r = " << r[j];
            ASSERT_EQ(low[j], want.low) << "r = " << r[j];
        }
    }
}

TEST(Rounding, Power2RoundMatchesTheDefinition) {
    std::vector<Poly> polys = inputs();
    polys[0][0] = kQ + 1;  // freeze takes a little past q, as key generation passes it
    polys[0][1] = -kQ - 1;
    for (const Poly& r : polys) {
        const auto [high, low] = expect_paths_agree([&] {
            std::pair<Poly, Poly> out;
            power2round(out.first, out.second, r);
            return out;
        });
        for (size_t j = 0; j < kN; ++j) {
            const int32_t x = canonical(r[j]);
            const int32_t want_low = centred_mod(x, 1 << kD);
            ASSERT_EQ(low[j], want_low) << "r = " << r[j];
            ASSERT_EQ(high[j], (x - want_low) >> kD) << "r = " << r[j];
        }
    }
}

// Signing hands make_hints the low part of r + z, with r's low part inside
// gamma2 - beta and |z| < gamma2, in place of decomposing r + z itself.
TEST(Rounding, HintsFromLowBitsMatchTheHighBitsMoving) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> any_r(0, kQ - 1), any_z(-(kGamma2 - 1), kGamma2 - 1);
    Poly low{}, high{};
    std::vector<int32_t> want;
    size_t j = 0;
    const auto add_case = [&](int32_t r, int32_t z) {
        const Split s = reference_decompose(r);
        if (s.low <= -(kGamma2 - kBeta) || s.low >= kGamma2 - kBeta || z <= -kGamma2 || z >= kGamma2) return;
        low[j] = s.low + z;
        high[j] = s.high;
        want.push_back(reference_decompose(canonical(int64_t{r} + z)).high != s.high);
        ++j;
    };
    // The sum's low part exactly at -gamma2, gamma2 and one past each, with
    // high parts 0 (where -gamma2 folds back), 15 and between.
    for (const int32_t k : {0, 1, 15}) {
        const int32_t base = k * kTwoGamma2;
        for (const int32_t r_low : {-(kGamma2 - kBeta - 1), 0, kGamma2 - kBeta - 1}) {
            for (const int32_t target : {-kGamma2 - 1, -kGamma2, -kGamma2 + 1, kGamma2 - 1, kGamma2, kGamma2 + 1})
                add_case(canonical(int64_t{base} + r_low), target - r_low);
        }
    }
    while (j < kN) add_case(any_r(rng), any_z(rng));

    const auto [h, count] = expect_paths_agree([&] {
        std::pair<Poly, int32_t> out;
        out.second = make_hints(out.first, low, high);
        return out;
    });
    int32_t ones = 0;
    for (size_t i = 0; i < kN; ++i) {
        EXPECT_EQ(h[i], want[i]) << "low " << low[i] << ", high " << high[i];
        ones += want[i];
    }
    EXPECT_EQ(count, ones);
}

TEST(Rounding, UseHintsAgreeOnBothPaths) {
    std::mt19937 rng(9);
    for (const Poly& w : inputs()) {
        Poly hint{};
        for (int32_t& x : hint) x = static_cast<int32_t>(rng() & 1);
        const Poly w1 = expect_paths_agree([&] {
            Poly out{};
            use_hints(out, hint, w);
            return out;
        });
        for (size_t j = 0; j < kN; ++j) ASSERT_EQ(w1[j], use_hint(hint[j], canonical(w[j])));
    }
}

}  // namespace
}  // namespace kestrune::pqsig
