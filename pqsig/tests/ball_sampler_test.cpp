// The masked challenge sampler places the same signs at the same positions as
// the textbook shuffle that branches on every byte, however the stream is cut
// into chunks and however many of its bytes are rejected.
#include "pqsig/ball_sampler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kestrune::pqsig {
namespace {

// The shuffle as usually written; `stream` holds the eight sign bytes first.
Poly shuffled(const std::vector<uint8_t>& stream) {
    uint64_t signs = 0;
    for (size_t i = 0; i < 8; ++i) signs |= uint64_t{stream[i]} << (8 * i);
    Poly c{};
    size_t pos = 8;
    for (size_t i = kN - kTau; i < kN; ++i) {
        size_t j = stream[pos++];
        while (j > i) j = stream[pos++];
        c[i] = c[j];
        c[j] = 1 - 2 * static_cast<int32_t>(signs & 1);
        signs >>= 1;
    }
    return c;
}

Poly sampled(const std::vector<uint8_t>& stream, size_t chunk) {
    uint64_t signs = 0;
    for (size_t i = 0; i < 8; ++i) signs |= uint64_t{stream[i]} << (8 * i);
    BallSampler sampler(signs);
    for (size_t at = 8; !sampler.complete(); at += chunk) {
        EXPECT_LT(at, stream.size()) << "the sampler asks for more than the shuffle reads";
        if (at >= stream.size()) return {};
        sampler.take(std::span<const uint8_t>(stream).subspan(at, std::min(chunk, stream.size() - at)));
    }
    Poly c;
    sampler.finish(c);
    return c;
}

TEST(BallSampler, MatchesTheBranchingShuffle) {
    std::mt19937 rng(26);
    struct Case {
        const char* name;
        size_t rejected_first;  // leading candidates of 0xff, above every step but the last
        size_t chunk;
    };
    const Case cases[] = {
        {"one block", 0, 128},
        {"byte by byte", 0, 1},
        {"odd chunks", 0, 7},
        {"first block all rejected", 128, 128},
        {"many rejected, small chunks", 200, 13},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 50; ++round) {
            std::vector<uint8_t> stream(8 + c.rejected_first + 1024);
            for (uint8_t& b : stream) b = static_cast<uint8_t>(rng());
            std::fill_n(stream.begin() + 8, c.rejected_first, uint8_t{0xff});
            const Poly want = shuffled(stream);
            ASSERT_EQ(sampled(stream, c.chunk), want) << c.name << ", round " << round;
            int weight = 0;
            for (const int32_t x : want) weight += x != 0;
            ASSERT_EQ(weight, kTau) << c.name;
        }
    }
}

}  // namespace
}  // namespace kestrune::pqsig
