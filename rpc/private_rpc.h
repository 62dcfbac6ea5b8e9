// The call facade of the shielded wallet: balance, viewing key, a send that
// is always refused (signing happens on the client), and submission of a
// shielded transaction to the pool.
//
// Each operation returns true on success with a short JSON text in `result`;
// on failure it replaces `error` with the message and leaves `result` as the
// caller passed it. A result text is built in full before it replaces
// `result`. The facade takes no lock: the wallet reads must not run beside
// the wallet's writers; submission relies on the pool's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/types.h"
#include "shielded/anon_types.h"
#include "shielded/private_mempool.h"
#include "shielded/private_wallet.h"

namespace kestrune::rpc {

class PrivateRpc {
public:
    // Stores both pointers as given (either may be empty).
    PrivateRpc(std::shared_ptr<wallet::PrivateWallet> wallet_ptr, std::shared_ptr<mempool::PrivateMempool> mempool_ptr,
               uint64_t chain);

    // {"balance":<decimal>}; "No wallet initialized" without a wallet.
    bool private_balance(std::string& result, std::string& error) const;

    // {"viewing_key":"<64 hex>"}; "No wallet initialized" without a wallet.
    bool private_viewing_key(std::string& result, std::string& error) const;

    // Always false with "Client-side signing required. Use trevascor for local
    // STARK generation."; neither wallet nor pool is touched.
    bool private_send(uint64_t amount, uint64_t fee, const Hash32& recipient, std::string& result,
                      std::string& error) const;

    // Adds `tx` to the pool (source "rpc_gateway"); on success
    // {"tx_hash":"<hex of tx.tx_hash>"}, the hash the transaction carries.
    // A refusal returns false with the pool's message; without a pool,
    // "No mempool initialized".
    bool submit_private_tx(const privacy::PrivateTx& tx, std::string& result, std::string& error) const;

    // Read directly by the RPC server for "getbalance".
    const std::shared_ptr<wallet::PrivateWallet> wallet;

private:
    const std::shared_ptr<mempool::PrivateMempool> mempool;
    [[maybe_unused]] const uint64_t chain_id;  // kept as given; no operation reads it
    [[maybe_unused]] const uint64_t aux = 0;   // kept at 0; no operation reads it
};

}  // namespace kestrune::rpc
