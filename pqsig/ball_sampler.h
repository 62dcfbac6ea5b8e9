// The challenge c (tau coefficients of +-1 at positions chosen by a
// Fisher-Yates shuffle, the rest 0) built from its SHAKE256 stream without a
// branch or a memory address that depends on the stream's bytes: the c~ of a
// rejected signing attempt is never published, so nothing may show it. Every
// choice is made with masks over whole 64-bit words.
#pragma once

#include <cstdint>
#include <span>

#include "pqsig/poly.h"

namespace kestrune::pqsig {

class BallSampler {
public:
    // `signs`: the stream's first eight bytes, little-endian; bit t gives the
    // sign of the coefficient placed at step t.
    explicit BallSampler(uint64_t signs) : signs_(signs) {}

    // Takes the candidate positions that follow, in stream order.
    void take(std::span<const uint8_t> candidates);

    // Whether all tau steps have their position. The stream's first block
    // leaves it false with probability below 2^-87, and that fact alone is
    // what a caller's branch on it reveals.
    bool complete() const;

    // c from the positions taken; only once complete().
    void finish(Poly& c) const;

private:
    static constexpr size_t kWords = 8;  // tau byte-sized positions, eight to a word
    uint64_t signs_;
    uint32_t accepted_ = 0;
    uint64_t position_[kWords] = {};  // byte t: the candidate accepted at step t
};

}  // namespace kestrune::pqsig
