#include "chain/spent_nullifiers.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "chain/record_sort.h"

namespace kestrune::state {

void SpentNullifiers::load(RecordBuffer records) {
    sort_records(records.begin(), records.end());
    records.resize(static_cast<size_t>(std::unique(records.begin(), records.end()) - records.begin()));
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
