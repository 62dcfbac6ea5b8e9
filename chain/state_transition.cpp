/*
 * Checks single transactions and applies whole blocks to the state store. spends_a_spent_nullifier
 * looks at each nullifier against three places: the store, the block's earlier spends, and the
 * transaction's own earlier nullifiers. validate_transaction runs the balance check, then the
 * signature check, then the double-spend check, and the first failure picks the message.
 * apply_block checks proof of work, then validates every transaction in order while collecting
 * their nullifiers, then compares the Merkle-mountain-range root of the ids with the header. Only
 * after all that does it touch `db`, and it reverts those changes if the commit fails.
 */
#include "chain/state_transition.h"

#include <utility>
#include <vector>

#include "chain/kernel_balance.h"
#include "core/crypto.h"
#include "core/error.h"
#include "core/hash.h"

namespace kestrune::chain {
namespace {

// Returns true at the first nullifier that is spent in `db`, claimed earlier in the block, or
// already seen in this transaction. For nullifiers {A, B, A}, the second A fails to insert, so the
// result is true. An empty list gives false.
bool spends_a_spent_nullifier(const Transaction& tx, const state::StateDB& db,
                              const state::NullifierSet& spent_in_block) {
    state::NullifierSet seen_in_tx;
    for (const Hash32& nullifier : tx.nullifiers) {
        if (db.is_spent(nullifier) || spent_in_block.contains(nullifier)) return true;
        if (!seen_in_tx.insert(nullifier).second) return true;
    }
    return false;
}

}  // namespace

StateTransition::StateTransition(ProofOfWorkCheck proof_of_work_stand_in)
    : proof_of_work_stand_in_(std::move(proof_of_work_stand_in)) {}

bool StateTransition::validate_transaction(const Transaction& tx, const state::StateDB& db, std::string& error) const {
    // An empty set means only `db` and the transaction's own repeats can count as a double spend.
    return validate_transaction(tx, db, state::NullifierSet{}, error);
}

bool StateTransition::validate_transaction(const Transaction& tx, const state::StateDB& db,
                                           const state::NullifierSet& spent_in_block, std::string& error) const {
    // Returns false without calling fail, so `error` keeps whatever it held before.
    if (tx.kernels.empty()) return false;
    const TxKernel& kernel = tx.kernels.front();
    if (!kernel_sum_holds(tx)) {
        return fail(error, "TX Error: Balance failure");
    }
    if (!crypto::pq_verify(kernel.public_key, tx.signing_message(), kernel.signature)) {
        return fail(error, "TX Error: Signature failure");
    }
    if (spends_a_spent_nullifier(tx, db, spent_in_block)) return fail(error, "TX Error: Double spend");
    return true;
}

bool StateTransition::apply_block(const Block& block, state::StateDB& db, std::string& error) const {
    state::StateChanges applied;
    // The changes are discarded here; only the private overload gives them to its caller.
    return apply_block(block, db, error, applied);
}

bool StateTransition::apply_block(const Block& block, state::StateDB& db, std::string& error,
                                  state::StateChanges& applied) const {
    const BlockHeader& header = block.header;
    if (!passes_proof_of_work(proof_of_work_stand_in_, header)) return fail(error, "Chain Error: PoW failure");

    // Everything is checked before anything is stored, so a refused block
    // leaves neither notes nor spent nullifiers behind.
    state::NullifierSet spent_in_block;
    std::vector<Hash32> tx_ids;
    tx_ids.reserve(block.transactions.size());
    for (const Transaction& tx : block.transactions) {
        // This transaction is checked before its own nullifiers join the set. A nullifier that is
        // shared by the first and second transaction therefore fails at the second.
        if (!validate_transaction(tx, db, spent_in_block, error)) return false;
        spent_in_block.insert(tx.nullifiers.begin(), tx.nullifiers.end());
        tx_ids.push_back(tx.tx_id);
    }
    // The ids are hashed in block order, so reordering the transactions changes the root.
    if (hash::calculate_mmr_root(tx_ids) != header.merkle_root) return fail(error, "Chain Error: Merkle mismatch");

    // `applied` records what was stored, which is what revert needs to undo it.
    applied = db.apply_transactions(block.transactions);
    // A block the store could not keep would be forgotten at the next start,
    // and its spends with it.
    if (!db.commit_block(header.height, header.hash())) {
        // The revert comes before returning, so a refused block leaves `db` as it was before the
        // call.
        db.revert(applied);
        return fail(error, kStateCommitFailed);
    }
    return true;
}

}  // namespace kestrune::chain
