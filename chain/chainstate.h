// The chain tip (height and header hash of the last accepted block) and the
// owner of the node's state store.
//
// A new Chainstate starts at height 0 with an all-zero tip hash; nothing is
// restored from an earlier run. The getters take no lock and may be called
// from any thread, also while a block is being accepted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "chain/stand_in_checks.h"
#include "chain/state_db.h"
#include "chain/tip_cell.h"
#include "core/chain_records.h"
#include "core/types.h"

namespace kestrune::chain {

struct ChainstateImpl;

class Chainstate {
public:
    // `data_dir` is kept as given; the state files always live under
    // "mainnet_data" of the working directory. Creates the state store,
    // which reads the spent nullifiers.
    explicit Chainstate(const std::string& data_dir);
    ~Chainstate();
    Chainstate(const Chainstate&) = delete;
    Chainstate& operator=(const Chainstate&) = delete;

    uint64_t get_height() const;
    Hash64 get_tip_hash() const;
    // Height and hash of the same block, for readers that need both.
    ChainTip get_tip() const;
    std::shared_ptr<state::StateDB> get_db() const;

    // Accepts `block` as the new tip, one acceptance at a time: the header's
    // proof of work ("Invalid PoW: Hash does not meet target difficulty."),
    // the parallel checks of its transactions ("Invalid ZK Proof: State
    // transition verification failed."), then the application to the store
    // with its own messages (StateTransition::apply_block), then a second
    // commit ("Chain Error: State commit failed"). On success the tip moves
    // to the header's height and hash, whatever the current tip is, and
    // `error` is untouched. A refused block changes neither the store nor
    // the tip; the spends of one refused by a failed commit are taken off
    // the files again before the call returns (StateDB::revert). The first
    // commit's line stands when the second commit then fails: it was true
    // when printed, and a line cannot be taken back.
    // Exceptions of the verification tasks pass through.
    bool add_block(const Block& block, std::string& error);

private:
    friend struct StandInAccess;
    Chainstate(const std::string& data_dir, StandInChecks stand_ins);

    std::unique_ptr<ChainstateImpl> impl;
};

}  // namespace kestrune::chain
