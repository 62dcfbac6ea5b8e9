// Holds the chain tip, a height and a 64-byte header hash, so that readers on
// any thread always get both from the same store, without a lock and without
// waiting for the writer beyond the copy of the 72 bytes.
//
// Single writer: store() must not run on two threads at once (the chain
// state's own mutex serialises it). load() may run on any number of threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/types.h"

namespace kestrune::chain {

struct ChainTip {
    uint64_t height = 0;
    Hash64 hash{};
};

class TipCell {
public:
    void store(const ChainTip& tip);
    ChainTip load() const;

private:
    static constexpr size_t kHashWords = sizeof(Hash64) / sizeof(uint64_t);

    // A sequence lock: the count is odd while a store is under way, and a
    // reader retries when the count was odd or moved during its copy. Every
    // field is an atomic word so that a racing copy is never undefined.
    std::atomic<uint64_t> sequence_{0};
    std::atomic<uint64_t> height_{0};
    std::array<std::atomic<uint64_t>, kHashWords> hash_words_{};
};

}  // namespace kestrune::chain
