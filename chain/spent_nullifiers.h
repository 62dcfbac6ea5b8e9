// The set of spent nullifiers, in two parts: those read from the nullifier
// file, kept in one sorted array (32 bytes a record where a tree node takes
// 80, and built with one sort in place, so the set takes the memory of its
// distinct records and no more), and those marked spent since, in an ordered
// set. Not thread-safe: the store's mutex guards it.
#pragma once

#include <set>
#include <vector>

#include "chain/record_buffer.h"
#include "core/types.h"

namespace kestrune::state {

// Sorts `records` and drops repeats, in place.
void sort_distinct(RecordBuffer& records);

class SpentNullifiers {
public:
    // Replaces the loaded part with `records`, repeats dropped.
    void load(RecordBuffer records);

    bool contains(const Hash32& nullifier) const;

    // Adds the nullifier; false when it was spent already.
    bool insert(const Hash32& nullifier);

    // Takes back a nullifier added by insert; loaded ones stay.
    void erase_marked(const Hash32& nullifier);

    // Adds sorted, distinct `records` to the loaded part (a marked one among
    // them moves there); false with errno set when memory runs out, and the
    // set is as it was.
    bool merge(const RecordBuffer& records);

    // How many spent nullifiers, those in `unsaved` aside, sorted and
    // distinct `records` lacks. `unsaved` is sorted.
    size_t count_missing_from(const RecordBuffer& records, const std::vector<Hash32>& unsaved) const;

    // Every spent nullifier but those in `unsaved` (sorted), ascending.
    std::vector<Hash32> sorted_except(const std::vector<Hash32>& unsaved) const;

private:
    RecordBuffer loaded_;      // ascending, distinct
    std::set<Hash32> marked_;  // none of them in loaded_
};

}  // namespace kestrune::state
