#include "shielded/private_mempool.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace kestrune::mempool {

struct PrivateMempool::Pool {
    std::vector<privacy::PrivateTx> txs;  // oldest first
    std::mutex mutex;                     // guards txs
};

PrivateMempool::PrivateMempool(Config config_in, privacy::ZkVerifier verifier_in, AnchorProvider provider)
    : config(config_in), verifier(verifier_in), anchor_provider(std::move(provider)), pool(std::make_unique<Pool>()) {}

PrivateMempool::~PrivateMempool() = default;

bool PrivateMempool::add(const std::string& /*source*/, const privacy::PrivateTx& tx, std::string& /*error*/) {
    // Throws std::bad_function_call when empty. Called before the lock is taken:
    // the provider may lock the chain state, and the two locks must never nest.
    static_cast<void>(anchor_provider());

    const std::lock_guard<std::mutex> guard(pool->mutex);
    pool->txs.push_back(tx);
    return true;
}

std::vector<privacy::PrivateTx> PrivateMempool::pop_block(uint64_t max) {
    const std::lock_guard<std::mutex> guard(pool->mutex);
    const size_t count = static_cast<size_t>(std::min<uint64_t>(max, pool->txs.size()));
    return std::vector<privacy::PrivateTx>(pool->txs.begin(), pool->txs.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace kestrune::mempool
