#include "chain/record_sort.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace kestrune::state {
namespace {

constexpr size_t kRadixBytes = 2;
// Below this a bucket's counting pass costs more than comparing.
constexpr ptrdiff_t kComparisonSortAtMost = 256;

// One in-place pass on `byte` (American flag sort): count, then move each
// record into its bucket by following cycles of swaps.
void radix_sort(Hash32* first, Hash32* last, size_t byte) {
    if (last - first <= kComparisonSortAtMost || byte == kRadixBytes) {
        std::sort(first, last);
        return;
    }
    std::array<size_t, 256> next{};
    for (const Hash32* record = first; record != last; ++record) ++next[(*record)[byte]];
    std::array<size_t, 256> end{};
    size_t start = 0;
    for (size_t bucket = 0; bucket < 256; ++bucket) {
        end[bucket] = start + next[bucket];
        next[bucket] = start;
        start = end[bucket];
    }
    for (size_t bucket = 0; bucket < 256; ++bucket) {
        while (next[bucket] < end[bucket]) {
            Hash32 moving = first[next[bucket]];
            for (size_t home = moving[byte]; home != bucket; home = moving[byte]) {
                std::swap(moving, first[next[home]++]);
            }
            first[next[bucket]++] = moving;
        }
    }
    size_t bucket_start = 0;
    for (size_t bucket = 0; bucket < 256; ++bucket) {
        radix_sort(first + bucket_start, first + end[bucket], byte + 1);
        bucket_start = end[bucket];
    }
}

}  // namespace

void sort_records(Hash32* first, Hash32* last) { radix_sort(first, last, 0); }

}  // namespace kestrune::state
