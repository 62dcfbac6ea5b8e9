// The store of chain state: notes (accepted outputs, keyed by their 33-byte
// commitment) and the set of spent nullifiers.
//
// The constructor reads the spent nullifiers from "mainnet_data/nullifiers.db"
// (a missing file or folder gives an empty set; a file that cannot be read
// gives the records read before the failure, and one line on standard error
// naming the file and the reason); notes live in memory only.
// Every operation is safe to call from any thread: one mutex guards the store
// and is held for the whole of each call, commit included.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "core/chain_records.h"
#include "core/types.h"

namespace kestrune::state {

using NullifierSet = std::set<Hash32>;  // unsigned byte-wise order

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

    // Writes both files: appends the nullifiers that the file does not hold
    // yet (ascending), then replaces the state file with the height, the
    // current root and `tip_hash`; only regular files are written. Prints
    // "[DB] State committed at height N" on standard output once both are on
    // disk; otherwise writes one line naming the height and what failed on
    // standard error, and a retry appends each nullifier once. Without the
    // folder "mainnet_data" nothing is written (the folder is never created).
    void commit_block(uint64_t height, const Hash64& tip_hash);

private:
    std::unique_ptr<StateDBImpl> impl;
};

}  // namespace kestrune::state
