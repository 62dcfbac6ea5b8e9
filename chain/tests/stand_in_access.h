// Builds the chain classes with stand-ins for the proof-of-work test and the
// shielded proof check (see chain/stand_in_checks.h for why).
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "chain/chainstate.h"
#include "chain/scheduler.h"
#include "chain/stand_in_checks.h"
#include "chain/state_transition.h"

namespace kestrune::chain {

struct StandInAccess {
    static std::unique_ptr<Chainstate> chainstate(StandInChecks stand_ins) {
        return std::unique_ptr<Chainstate>(new Chainstate("mainnet_data", std::move(stand_ins)));
    }
    static StateTransition state_transition(ProofOfWorkCheck proof_of_work) {
        return StateTransition(std::move(proof_of_work));
    }
    static execution::ParallelScheduler scheduler(ShieldedProofCheck shielded_proof) {
        return execution::ParallelScheduler(std::move(shielded_proof));
    }
};

inline bool always_passes(const BlockHeader&) { return true; }

}  // namespace kestrune::chain
