// The store of chain state: notes (accepted outputs, keyed by their 33-byte
// commitment) and the set of spent nullifiers.
//
// The constructor takes an exclusive lock on the folder "mainnet_data" (one
// writer per folder: a store that cannot take it says so once on standard
// error and refuses every commit), takes back a commit that a crash cut
// short between the two files, and reads the spent nullifiers from
// "mainnet_data/nullifiers.db" and from a temporary file that a rewrite cut
// short left beside it (a missing file or folder gives an empty set; a file
// that cannot be read gives the records read before the failure, one line on
// standard error naming the file and the reason, and a store that refuses
// every commit); notes live in memory only. The lock is held until the store
// is destroyed; without the folder it is taken by the first commit that
// finds one, and a folder renamed away or replaced ends the commits.
// Every operation is safe to call from any thread: one mutex guards the store
// and is held for the whole of each call, commit included.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "chain/commit_journal.h"
#include "core/chain_records.h"
#include "core/types.h"

namespace kestrune::state {

using NullifierSet = std::set<Hash32>;  // unsigned byte-wise order

// What storing a block's transactions changed, and the files as they were,
// so that a block the store cannot keep is taken back whole.
struct StateChanges {
    // Each stored note's key and the note it replaced, in the order stored.
    std::vector<std::pair<Commitment, std::optional<TxOutput>>> replaced_notes;
    NullifierSet newly_spent;
    std::vector<Hash32> unsaved_before;  // the spends not yet in the file then
    int64_t nullifier_file_length = 0;
    uint64_t nullifier_file_generation = 0;  // which file that length is of
    std::optional<StateFileBytes> state_file;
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
    // nullifier spent, in one hold of the lock; `revert` takes it back, in
    // memory and in both files: the nullifier file goes back to its length
    // before, the state file to the state before, both synced, so that a
    // restart does not see the block's spends. Files that cannot be taken
    // back are said on standard error, and the store commits no more.
    StateChanges apply_transactions(const std::vector<Transaction>& transactions);
    void revert(const StateChanges& changes);

    // Writes both files: appends the nullifiers that the file does not hold
    // yet (ascending), after noting in the journal what the append is about
    // to do, then replaces the state file with the height, the current root
    // and `tip_hash`; only regular files are written. A nullifier file that
    // appeared, or was removed, replaced or changed in length since the store
    // last read or wrote it is read first and its records join the set; when
    // it lacks any that the store had written it is written whole, through a
    // temporary file, with one line on standard error counting them, and a
    // commit whose spends the file already holds fails. Prints "[DB] State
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
