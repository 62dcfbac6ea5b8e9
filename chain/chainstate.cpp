#include "chain/chainstate.h"

#include <mutex>
#include <utility>

#include "chain/scheduler.h"
#include "chain/state_transition.h"
#include "core/error.h"

namespace kestrune::chain {

struct ChainstateImpl {
    std::string data_dir;  // kept as given; the file paths are fixed
    TipCell tip;
    std::shared_ptr<state::StateDB> db;
    std::mutex mutex;         // held for a whole acceptance; the store's mutex is taken inside it
    StandInChecks stand_ins;  // both empty outside the tests
};

Chainstate::Chainstate(const std::string& data_dir) : Chainstate(data_dir, StandInChecks{}) {}

Chainstate::Chainstate(const std::string& data_dir, StandInChecks stand_ins) {
    auto fresh = std::make_unique<ChainstateImpl>();
    fresh->data_dir = data_dir;
    fresh->db = std::make_shared<state::StateDB>();
    fresh->stand_ins = std::move(stand_ins);
    impl = std::move(fresh);
}

Chainstate::~Chainstate() = default;

uint64_t Chainstate::get_height() const { return impl->tip.load().height; }

Hash64 Chainstate::get_tip_hash() const { return impl->tip.load().hash; }

ChainTip Chainstate::get_tip() const { return impl->tip.load(); }

std::shared_ptr<state::StateDB> Chainstate::get_db() const { return impl->db; }

bool Chainstate::add_block(const Block& block, std::string& error) {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    const BlockHeader& header = block.header;
    if (!passes_proof_of_work(impl->stand_ins.proof_of_work, header)) {
        error = "Invalid PoW: Hash does not meet target difficulty.";
        return false;
    }
    const execution::ParallelScheduler scheduler(impl->stand_ins.shielded_proof);
    if (!scheduler.verify_block_parallel(block)) {
        error = "Invalid ZK Proof: State transition verification failed.";
        return false;
    }
    const StateTransition transition(impl->stand_ins.proof_of_work);
    state::StateChanges applied;
    if (!transition.apply_block(block, *impl->db, error, applied)) return false;

    // The tip moves only once the second commit holds, so that no reader sees
    // a tip that is then taken back.
    const ChainTip tip{header.height, header.hash()};
    if (!impl->db->commit_block(tip.height, tip.hash)) {
        impl->db->revert(applied);
        return fail(error, kStateCommitFailed);
    }
    impl->tip.store(tip);
    return true;
}

}  // namespace kestrune::chain
