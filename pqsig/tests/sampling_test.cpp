// The AVX2 eta sampler accepts exactly the half-bytes the portable one does,
// in order, whether the stream is plentiful, mostly rejected or runs short.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pqsig/bounded_candidates.h"
#include "pqsig/rejection_avx2.h"
#include "pqsig/simd.h"

namespace kestrune::pqsig {
namespace {

TEST(EtaSampler, AcceptsTheSameHalfBytesOnBothPaths) {
    if (!avx2_enabled()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(23);
    struct Case {
        const char* name;
        size_t length;
        uint32_t reject_one_in;  // bytes of 0xff (both halves rejected) one in this many
    };
    const Case cases[] = {
        {"two blocks", 272, 1000}, {"many rejections", 272, 2}, {"too short", 100, 1000},
        {"odd length", 203, 3},    {"all rejected", 64, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.length);
        for (uint8_t& b : bytes) b = rng() % c.reject_one_in == 0 ? 0xff : static_cast<uint8_t>(rng());
        Poly portable{}, vector{};
        const size_t want = take_bounded_candidates(portable.data(), 0, bytes);
        EXPECT_EQ(avx2::take_bounded(vector, bytes), want) << c.name;
        EXPECT_TRUE(std::equal(portable.begin(), portable.begin() + want, vector.begin())) << c.name;
        for (size_t i = 0; i < want; ++i) ASSERT_LE(std::abs(portable[i]), kEta) << c.name;
    }
}

}  // namespace
}  // namespace kestrune::pqsig
