// The four-way SHAKE must give exactly OpenSSL's bytes on each lane, across
// block boundaries of input and output and for inputs that differ per lane.
#include "pqsig/keccak_x4.h"

#include <gtest/gtest.h>

#include "pqsig/simd.h"

#include <vector>

namespace kestrune::pqsig {
namespace {

TEST(KeccakX4, MatchesOpenSslOnEveryLane) {
    if (!avx2_enabled()) GTEST_SKIP() << "no AVX2 on this processor";
    Shake shake;
    for (const ShakeVariant variant : {ShakeVariant::k128, ShakeVariant::k256}) {
        for (const size_t in_len : {0u, 1u, 34u, 66u, 135u, 136u, 167u, 168u, 169u, 400u}) {
            for (const size_t out_len : {1u, 7u, 136u, 168u, 640u, 1000u}) {
                SCOPED_TRACE("in " + std::to_string(in_len) + ", out " + std::to_string(out_len));
                std::vector<uint8_t> in[4], out[4];
                for (size_t lane = 0; lane < 4; ++lane) {
                    for (size_t i = 0; i < in_len; ++i) in[lane].push_back(static_cast<uint8_t>(i * 7 + lane * 31 + 1));
                    out[lane].assign(out_len, 0);
                }
                shake_x4(variant, {in[0].data(), in[1].data(), in[2].data(), in[3].data()}, in_len,
                         {out[0].data(), out[1].data(), out[2].data(), out[3].data()}, out_len, true);
                for (size_t lane = 0; lane < 4; ++lane) {
                    std::vector<uint8_t> expected(out_len);
                    shake.digest(variant, expected, {in[lane]});
                    EXPECT_EQ(out[lane], expected) << "lane " << lane;
                }
            }
        }
    }
    EXPECT_TRUE(shake.ok());
}

}  // namespace
}  // namespace kestrune::pqsig
