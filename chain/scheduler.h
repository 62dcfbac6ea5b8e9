// Verifies the transactions of a block on parallel tasks, one thread per
// transaction, before the block is applied.
//
// A transaction passes when it has a kernel, its kernel sum holds and kernel
// 0's signature bytes pass the shielded proof verifier as the proof of a
// transaction anchored at the header's state root.
#pragma once

#include "chain/stand_in_checks.h"
#include "core/chain_records.h"
#include "core/types.h"

namespace kestrune::chain {
class Chainstate;
}  // namespace kestrune::chain

namespace kestrune::execution {

class ParallelScheduler {
public:
    ParallelScheduler() = default;

    // True when every transaction passes; true for a block without
    // transactions. Every task is started before any result is taken, and the
    // call returns, or lets an exception leave, only after every task it
    // started has ended. A task's exception is thrown again only when every
    // earlier task passed; after a failing task, later results and exceptions
    // are dropped. A false result carries no reason.
    bool verify_block_parallel(const Block& block) const;

    // True when kernel 0's signature bytes, taken as the proof of a
    // transaction whose claimed root is 32 zero bytes, pass the verifier
    // against `anchor`. False without a kernel or for fewer than 32 bytes.
    bool execute_shielded_contract(const Transaction& tx, const Hash32& anchor) const;

private:
    friend class chain::Chainstate;
    friend struct chain::StandInAccess;
    explicit ParallelScheduler(chain::ShieldedProofCheck proof_stand_in);

    // What each task runs on its own copy of the transaction.
    bool verify_transaction(const Transaction& tx, const Hash32& anchor) const;

    chain::ShieldedProofCheck proof_stand_in_{};  // empty: the real check
};

}  // namespace kestrune::execution
