// The rules every transaction of a block must pass, and the application of a
// whole block to the state store.
//
// On failure an operation returns false and replaces `error` with its
// message; a transaction without kernels fails without a message. On success
// `error` is left exactly as it was.
#pragma once

#include <string>

#include "chain/stand_in_checks.h"
#include "chain/state_db.h"
#include "core/chain_records.h"

namespace kestrune::chain {

inline constexpr char kStateCommitFailed[] = "Chain Error: State commit failed";

class Chainstate;

class StateTransition {
public:
    StateTransition() = default;

    // In order: a kernel is present; the kernel sum holds ("TX Error: Balance
    // failure"); kernel 0's ML-DSA-87 signature over tx.signing_message()
    // verifies with its public key ("TX Error: Signature failure"); no
    // nullifier is spent in `db`, claimed in `spent_in_block` or listed twice
    // in the transaction ("TX Error: Double spend").
    bool validate_transaction(const Transaction& tx, const state::StateDB& db,
                              const state::NullifierSet& spent_in_block, std::string& error) const;
    // The same with no earlier transaction in the block.
    bool validate_transaction(const Transaction& tx, const state::StateDB& db, std::string& error) const;

    // Checks the header's proof of work ("Chain Error: PoW failure"), every
    // transaction in block order, each against the nullifiers of those before
    // it, and the Merkle-mountain-range root of the transaction ids against
    // the header ("Chain Error: Merkle mismatch"). Only when all of that
    // passes does it store every output as a note, mark every nullifier
    // spent and commit at the header's height and hash; a commit that fails
    // takes all of that back ("Chain Error: State commit failed"). A refused
    // block leaves `db` unchanged.
    bool apply_block(const Block& block, state::StateDB& db, std::string& error) const;

private:
    friend class Chainstate;
    friend struct StandInAccess;
    explicit StateTransition(ProofOfWorkCheck proof_of_work_stand_in);

    // The same, giving what an accepted block changed, so that the caller
    // can take it back when its own commit fails.
    bool apply_block(const Block& block, state::StateDB& db, std::string& error, state::StateChanges& applied) const;

    ProofOfWorkCheck proof_of_work_stand_in_{};  // empty: the real check
};

}  // namespace kestrune::chain
