#include "chain/tip_cell.h"

#include <cstring>
#include <thread>

namespace kestrune::chain {

void TipCell::store(const ChainTip& tip) {
    const uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release stores of the fields keep the odd count ahead of them: a reader
    // that sees any new field also sees the count moved when it looks again.
    // (Fences would say the same, but the thread sanitizer cannot see them.)
    height_.store(tip.height, std::memory_order_release);
    for (size_t i = 0; i < kHashWords; ++i) {
        uint64_t word;
        std::memcpy(&word, tip.hash.data() + i * sizeof word, sizeof word);
        hash_words_[i].store(word, std::memory_order_release);
    }
    sequence_.store(sequence + 2, std::memory_order_release);
}

ChainTip TipCell::load() const {
    for (;;) {
        const uint64_t before = sequence_.load(std::memory_order_acquire);
        ChainTip tip;
        tip.height = height_.load(std::memory_order_acquire);
        for (size_t i = 0; i < kHashWords; ++i) {
            const uint64_t word = hash_words_[i].load(std::memory_order_acquire);
            std::memcpy(tip.hash.data() + i * sizeof word, &word, sizeof word);
        }
        const uint64_t after = sequence_.load(std::memory_order_relaxed);
        if (before == after && before % 2 == 0) return tip;
        std::this_thread::yield();
    }
}

}  // namespace kestrune::chain
