#include "chain/scheduler.h"

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "chain/kernel_balance.h"
#include "core/circuit.h"
#include "shielded/anon_types.h"
#include "shielded/zk_verifier.h"

namespace kestrune::execution {
namespace {

// Waits, in transaction order, for every task whose future was not taken,
// dropping its result or exception. It runs when the collection ends, and
// also when an exception leaves, since every task points at the scheduler
// and must end before the call does.
class DrainFutures {
public:
    explicit DrainFutures(std::vector<std::future<bool>>& futures) : futures_(futures) {}
    ~DrainFutures() {
        for (std::future<bool>& future : futures_) {
            if (future.valid()) future.wait();
        }
    }
    DrainFutures(const DrainFutures&) = delete;
    DrainFutures& operator=(const DrainFutures&) = delete;

private:
    std::vector<std::future<bool>>& futures_;
};

}  // namespace

ParallelScheduler::ParallelScheduler(chain::ShieldedProofCheck proof_stand_in)
    : proof_stand_in_(std::move(proof_stand_in)) {}

bool ParallelScheduler::verify_block_parallel(const Block& block) const {
    if (block.transactions.empty()) return true;
    const Hash32 anchor = block.header.state_root;

    std::vector<std::future<bool>> futures;
    futures.reserve(block.transactions.size());
    const DrainFutures drain(futures);
    for (const Transaction& tx : block.transactions) {
        futures.push_back(
            std::async(std::launch::async, [this, copy = tx, anchor] { return verify_transaction(copy, anchor); }));
    }
    for (std::future<bool>& future : futures) {
        if (!future.get()) return false;
    }
    return true;
}

bool ParallelScheduler::verify_transaction(const Transaction& tx, const Hash32& anchor) const {
    if (tx.kernels.empty()) return false;
    if (!chain::kernel_sum_holds(tx)) return false;
    return proof_stand_in_ ? proof_stand_in_(tx, anchor) : execute_shielded_contract(tx, anchor);
}

bool ParallelScheduler::execute_shielded_contract(const Transaction& tx, const Hash32& anchor) const {
    if (tx.kernels.empty()) return false;
    privacy::PrivateTx shielded{};
    shielded.proof = tx.kernels.front().signature;
    if (shielded.proof.size() < privacy::kStructuralMinProofBytes) return false;

    privacy::ZkVerifier verifier{circuit_id()};
    std::string scratch;  // the verifier's reason is not reported
    return verifier.verify(shielded, anchor, scratch);
}

}  // namespace kestrune::execution
