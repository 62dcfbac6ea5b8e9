// The set of spent nullifiers, in two parts: those read from the nullifier
// file at start-up, kept in one sorted array (32 bytes a record where a tree
// node takes 80, and built with one sort, so a million records load in a
// fraction of a second), and those marked spent since, in an ordered set.
// Not thread-safe: the store's mutex guards it.
#pragma once

#include <set>
#include <vector>

#include "core/types.h"

namespace kestrune::state {

class SpentNullifiers {
public:
    // Replaces the loaded part with `records`, repeats dropped.
    void load(std::vector<Hash32> records);

    bool contains(const Hash32& nullifier) const;

    // Adds the nullifier; false when it was spent already.
    bool insert(const Hash32& nullifier);

    // Takes back a nullifier added by insert; loaded ones stay.
    void erase_marked(const Hash32& nullifier);

    // Every spent nullifier, ascending.
    std::vector<Hash32> sorted() const;

private:
    std::vector<Hash32> loaded_;  // ascending, distinct
    std::set<Hash32> marked_;     // none of them in loaded_
};

}  // namespace kestrune::state
