/*
 * Keeps the loaded part as an ascending, distinct buffer searched by binary search and the marked
 * part as an ordered set, with no nullifier in both. Because every part and every `unsaved` list
 * is ascending, merging and set differences each take one linear pass.
 */
#include "chain/spent_nullifiers.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "chain/record_sort.h"

namespace kestrune::state {

namespace {

// Counts what is written through it, keeping nothing.
struct Counter {
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    size_t* count;
    Counter& operator*() { return *this; }
    Counter& operator++() { return *this; }
    Counter operator++(int) { return *this; }
    // std::set_difference writes each result through `*it = value`, and operator* returns the
    // counter itself, so each write only bumps the caller's count.
    Counter& operator=(const Hash32&) {
        ++*count;
        return *this;
    }
};

}  // namespace

void sort_distinct(RecordBuffer& records) {
    sort_records(records.begin(), records.end());
    // Sorting puts repeats side by side for std::unique. For example, [b,a,b] sorts to [a,b,b] and
    // keeps 2 records.
    records.resize(static_cast<size_t>(std::unique(records.begin(), records.end()) - records.begin()));
    records.shrink_to_fit();
}

void SpentNullifiers::load(RecordBuffer records) {
    sort_distinct(records);
    loaded_ = std::move(records);
    marked_.clear();
}

bool SpentNullifiers::contains(const Hash32& nullifier) const {
    return std::binary_search(loaded_.begin(), loaded_.end(), nullifier) || marked_.contains(nullifier);
}

bool SpentNullifiers::insert(const Hash32& nullifier) {
    // Checking the loaded part first keeps a loaded nullifier out of marked_.
    if (std::binary_search(loaded_.begin(), loaded_.end(), nullifier)) return false;
    return marked_.insert(nullifier).second;
}

void SpentNullifiers::erase_marked(const Hash32& nullifier) { marked_.erase(nullifier); }

bool SpentNullifiers::merge(const RecordBuffer& records) {
    RecordBuffer merged;
    // When the reserve fails, it returns before loaded_ is touched, so the set stays unchanged.
    if (!merged.reserve(loaded_.size() + records.size())) return false;
    const Hash32* end = std::set_union(loaded_.begin(), loaded_.end(), records.begin(), records.end(), merged.data());
    merged.resize(static_cast<size_t>(end - merged.data()));
    merged.shrink_to_fit();
    loaded_ = std::move(merged);
    // Marks that the merge brought into loaded_ are dropped so the two parts stay disjoint.
    std::erase_if(marked_, [this](const Hash32& nullifier) {
        return std::binary_search(loaded_.begin(), loaded_.end(), nullifier);
    });
    return true;
}

size_t SpentNullifiers::count_missing_from(const RecordBuffer& records, const std::vector<Hash32>& unsaved) const {
    size_t missing = 0;
    // For example, with loaded {a,b,c}, records {a,c}, marked {d,e} and unsaved {e}: b counts
    // once, saved marks are {d}, and d is missing from records, giving 2.
    std::set_difference(loaded_.begin(), loaded_.end(), records.begin(), records.end(), Counter{&missing});
    std::vector<Hash32> saved_marks;
    std::set_difference(marked_.begin(), marked_.end(), unsaved.begin(), unsaved.end(),
                        std::back_inserter(saved_marks));
    std::set_difference(saved_marks.begin(), saved_marks.end(), records.begin(), records.end(), Counter{&missing});
    return missing;
}

std::vector<Hash32> SpentNullifiers::sorted_except(const std::vector<Hash32>& unsaved) const {
    std::vector<Hash32> all;
    all.reserve(loaded_.size() + marked_.size());
    // Since the parts are disjoint, merging them gives an ascending list with no repeats, as
    // set_difference needs.
    std::merge(loaded_.begin(), loaded_.end(), marked_.begin(), marked_.end(), std::back_inserter(all));
    std::vector<Hash32> saved;
    saved.reserve(all.size());
    std::set_difference(all.begin(), all.end(), unsaved.begin(), unsaved.end(), std::back_inserter(saved));
    return saved;
}

}  // namespace kestrune::state
