// The store of chain state: notes (accepted outputs, keyed by their 33-byte
// commitment) and the set of spent nullifiers.
//
// The constructor takes an exclusive lock on the folder "mainnet_data" (one
// writer per folder: a store that cannot take it says so once on standard
// error and refuses every commit) and reads the spent nullifiers from
// "mainnet_data/nullifiers.db" (a missing file or folder gives an empty set;
// a file that cannot be read gives the records read before the failure, one
// line on standard error naming the file and the reason, and a store that
// refuses every commit); notes live in memory only. The lock is held until
// the store is destroyed; without the folder it is taken by the first commit
// that finds one.
// Every operation is safe to call from any thread: one mutex guards the store
// and is held for the whole of each call, commit included.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/chain_records.h"
#include "core/types.h"

namespace kestrune::state {

using NullifierSet = std::set<Hash32>;  // unsigned byte-wise order

// What storing a block's transactions changed, so that a block the store
// cannot keep is taken back whole.
struct StateChanges {
    // Each stored note's key and the note it replaced, in the order stored.
    std::vector<std::pair<Commitment, std::optional<TxOutput>>> replaced_notes;
    NullifierSet newly_spent;
};

struct StateDBImpl;

class StateDB {
public:
    StateDB();
    ~StateDB();
    StateDB(const StateDB&) = delete;
    StateDB& operator=(const StateDB&) = delete;

    // Adds the nullifier to the spent set; a repeat changes nothing.
    void mark_spent(const Hash32& nullifier);
    bool is_spent(const Hash32& nullifier) const;

    // Merkle-mountain-range root over the first 32 bytes of every note key,
    // in ascending key order; 32 zero bytes without notes.
    Hash32 get_root() const;

    // Stores a copy of the output under its commitment, replacing any note
    // already stored there.
    void add_note(const TxOutput& output);

    // Stores every output of `transactions` as a note and marks every
    // nullifier spent, in one hold of the lock; `revert` takes it back.
    StateChanges apply_transactions(const std::vector<Transaction>& transactions);
    void revert(const StateChanges& changes);

    // Writes both files: appends the nullifiers that the file does not hold
    // yet (ascending), then replaces the state file with the height, the
    // current root and `tip_hash`; only regular files are written. A
    // nullifier file removed, replaced or cut since the last commit is
    // written whole, through a temporary file, instead. Prints "[DB] State
    // committed at height N" on standard output and returns true once both
    // are on disk; otherwise writes one line naming the height and what
    // failed on standard error, returns false, and a retry appends each
    // nullifier once. Without the folder "mainnet_data" nothing is written
    // (the folder is never created).
    bool commit_block(uint64_t height, const Hash64& tip_hash);

private:
    std::unique_ptr<StateDBImpl> impl;
};

}  // namespace kestrune::state
