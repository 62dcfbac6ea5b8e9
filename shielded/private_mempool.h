// The pool of pending shielded transactions.
//
// It accepts every submission as it comes (no validation, no limit, no index)
// and keeps full copies in arrival order. `pop_block` hands out copies of the
// oldest and removes nothing. All operations are safe from any number of
// threads; the anchor provider is always called outside the pool's lock, so a
// provider may take locks of its own (the chain state's) without nesting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/types.h"
#include "shielded/anon_types.h"
#include "shielded/zk_verifier.h"

namespace kestrune::mempool {

// Returns the current anchor root of the chain state.
using AnchorProvider = std::function<Hash32()>;

class PrivateMempool {
public:
    // Four settings kept with the pool; none of them limits anything.
    struct Config {
        uint64_t setting_1 = 0;
        uint64_t setting_2 = 0;
        uint64_t setting_3 = 0;
        uint64_t setting_4 = 0;
    };

    PrivateMempool(Config config, privacy::ZkVerifier verifier, AnchorProvider anchor_provider);
    ~PrivateMempool();
    PrivateMempool(const PrivateMempool&) = delete;
    PrivateMempool& operator=(const PrivateMempool&) = delete;

    // Calls the anchor provider once (its root is not used), then appends a copy
    // of `tx`. Always returns true; `source` and `error` are left untouched.
    // Throws std::bad_function_call, with the pool unchanged, when the provider
    // is empty; an exception from the provider also leaves the pool unchanged.
    bool add(const std::string& source, const privacy::PrivateTx& tx, std::string& error);

    // Copies of the oldest min(max, pending) transactions, oldest first.
    std::vector<privacy::PrivateTx> pop_block(uint64_t max);

private:
    struct Pool;

    [[maybe_unused]] Config config;                 // kept as given; no operation reads it
    [[maybe_unused]] privacy::ZkVerifier verifier;  // kept as given; the pool checks no proof
    AnchorProvider anchor_provider;
    std::unique_ptr<Pool> pool;
};

}  // namespace kestrune::mempool
