#include "chain/spent_nullifiers.h"

#include <algorithm>
#include <utility>

namespace kestrune::state {

void SpentNullifiers::load(std::vector<Hash32> records) {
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

}  // namespace kestrune::state
