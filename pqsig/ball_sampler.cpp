#include "pqsig/ball_sampler.h"

namespace kestrune::pqsig {
namespace {

constexpr uint32_t kSteps = static_cast<uint32_t>(kTau);
constexpr uint32_t kFirstStep = static_cast<uint32_t>(kN) - kSteps;
constexpr uint64_t kLowBytes = 0x0101010101010101;
constexpr uint64_t kLow7Bits = 0x7f7f7f7f7f7f7f7f;

// All ones when a == b, else zero, without a branch.
inline uint64_t equal_mask(uint64_t a, uint64_t b) {
    const uint64_t x = a ^ b;
    return ((x | (0 - x)) >> 63) - 1;
}

// 0xff in each byte of x that is zero, 0x00 in the others. The sum cannot
// carry from one byte into the next, so no byte disturbs another.
inline uint64_t zero_bytes(uint64_t x) {
    const uint64_t high = ~(((x & kLow7Bits) + kLow7Bits) | x | kLow7Bits);
    return (high >> 7) * 0xff;
}

}  // namespace

void BallSampler::take(std::span<const uint8_t> candidates) {
    for (const uint8_t candidate : candidates) {
        // Step accepted_ places a coefficient at 196 + accepted_ and takes a
        // candidate no greater than that; once all steps are done nothing is taken.
        const uint32_t fits = ((kFirstStep + accepted_ - candidate) >> 31) ^ 1u;
        const uint32_t open = (accepted_ - kSteps) >> 31;
        const uint32_t accept = fits & open;
        const uint64_t byte = uint64_t{candidate} << (8 * (accepted_ & 7));
        // Word 8 (none) when the candidate is rejected.
        const uint64_t word = (accepted_ >> 3) | ((1u - accept) << 3);
        for (size_t w = 0; w < kWords; ++w) position_[w] |= byte & equal_mask(w, word);
        accepted_ += accept;
    }
}

bool BallSampler::complete() const { return accepted_ == kSteps; }

void BallSampler::finish(Poly& c) const {
    // Where each step's sign ends up, byte t for step t: step t puts its sign
    // at its candidate j and moves whatever sat at j to 196 + t. Positions
    // differ, so a step moves at most one earlier sign.
    uint64_t at[kWords] = {};
    for (uint32_t t = 0; t < kSteps; ++t) {
        const uint64_t j = (position_[t / 8] >> (8 * (t % 8))) & 0xff;
        const uint64_t moved_to = (kFirstStep + t) * kLowBytes;
        for (uint32_t w = 0; w <= t / 8; ++w) {
            const uint64_t m = zero_bytes(at[w] ^ (j * kLowBytes));
            at[w] = (at[w] & ~m) | (moved_to & m);
        }
        // Byte t was still zero, which the loop above may have matched.
        const uint32_t shift = 8 * (t % 8);
        at[t / 8] = (at[t / 8] & ~(uint64_t{0xff} << shift)) | (j << shift);
    }
    // Bit p of `nonzero` and `negative` for coefficient p.
    uint64_t nonzero[kN / 64] = {}, negative[kN / 64] = {};
    for (uint32_t t = 0; t < kSteps; ++t) {
        const uint64_t p = (at[t / 8] >> (8 * (t % 8))) & 0xff;
        const uint64_t bit = uint64_t{1} << (p & 63);
        const uint64_t sign = 0 - ((signs_ >> t) & 1);
        for (uint64_t w = 0; w < kN / 64; ++w) {
            const uint64_t here = bit & equal_mask(w, p >> 6);
            nonzero[w] |= here;
            negative[w] |= here & sign;
        }
    }
    for (size_t p = 0; p < kN; ++p) {
        const auto nz = static_cast<int32_t>((nonzero[p / 64] >> (p % 64)) & 1);
        const auto neg = static_cast<int32_t>((negative[p / 64] >> (p % 64)) & 1);
        c[p] = nz - 2 * neg;
    }
}

}  // namespace kestrune::pqsig
