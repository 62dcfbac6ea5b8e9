/*
 * Answers the private-transaction RPC calls from a shared wallet and mempool, either of which may
 * be null. Each method returns true with a JSON object in result, or false with a message in
 * error.
 */
#include "rpc/private_rpc.h"

#include <utility>

#include "core/hash.h"

namespace kestrune::rpc {
namespace {

// The error message of every wallet call made when no wallet is held.
const char* const NO_WALLET = "No wallet initialized";

}  // namespace

PrivateRpc::PrivateRpc(std::shared_ptr<wallet::PrivateWallet> wallet_ptr,
                       std::shared_ptr<mempool::PrivateMempool> mempool_ptr, uint64_t chain)
    : wallet(std::move(wallet_ptr)), mempool(std::move(mempool_ptr)), chain_id(chain) {}

bool PrivateRpc::private_balance(std::string& result, std::string& error) const {
    if (!wallet) {
        error = NO_WALLET;
        return false;
    }
    result = "{\"balance\":" + std::to_string(wallet->balance.load()) + "}";
    return true;
}

bool PrivateRpc::private_viewing_key(std::string& result, std::string& error) const {
    if (!wallet) {
        error = NO_WALLET;
        return false;
    }
    result = "{\"viewing_key\":\"" + wallet->export_viewing_key() + "\"}";
    return true;
}

// Always refuses and ignores its arguments, so signing never happens on the server.
bool PrivateRpc::private_send(uint64_t, uint64_t, const Hash32&, std::string&, std::string& error) const {
    error = "Client-side signing required. Use trevascor for local STARK generation.";
    return false;
}

bool PrivateRpc::submit_private_tx(const privacy::PrivateTx& tx, std::string& result, std::string& error) const {
    if (!mempool) {
        error = "No mempool initialized";
        return false;
    }
    // The mempool's own refusal message goes back to the caller as the error.
    if (!mempool->add("rpc_gateway", tx, error)) return false;
    // The reply holds the transaction hash as hex.
    result = "{\"tx_hash\":\"" + hash::hash_hex(tx.tx_hash) + "\"}";
    return true;
}

}  // namespace kestrune::rpc
