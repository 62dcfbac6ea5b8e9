#include "chain/spent_nullifiers.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kestrune::state {

void SpentNullifiers::load(std::vector<Hash32> records) {
    // Runs of one record (a sparse file reads as nothing but zero records)
    // go in one linear pass, before the sort pays for each of them.
    records.erase(std::unique(records.begin(), records.end()), records.end());
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    records.shrink_to_fit();
    loaded_ = std::move(records);
    marked_.clear();
}

bool SpentNullifiers::contains(const Hash32& nullifier) const {
    return std::binary_search(loaded_.begin(), loaded_.end(), nullifier) || marked_.contains(nullifier);
}

bool SpentNullifiers::insert(const Hash32& nullifier) {
    if (std::binary_search(loaded_.begin(), loaded_.end(), nullifier)) return false;
    return marked_.insert(nullifier).second;
}

void SpentNullifiers::erase_marked(const Hash32& nullifier) { marked_.erase(nullifier); }

std::vector<Hash32> SpentNullifiers::sorted() const {
    std::vector<Hash32> all;
    all.reserve(loaded_.size() + marked_.size());
    std::merge(loaded_.begin(), loaded_.end(), marked_.begin(), marked_.end(), std::back_inserter(all));
    return all;
}

}  // namespace kestrune::state
