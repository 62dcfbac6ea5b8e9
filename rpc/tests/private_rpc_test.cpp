/*
 * Checks the PrivateRpc facade against a real wallet and pool. It covers each operation's JSON
 * text, shows that failures replace error but keep result while successes leave error alone, and
 * shows that send changes nothing.
 */
#include "rpc/private_rpc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/hash.h"

namespace kestrune::rpc {
namespace {

// The exact text private_send returns on every call.
const char* const kSendRefusal = "Client-side signing required. Use trevascor for local STARK generation.";

// A pool with fixed settings, a default verifier and a source that returns a default hash; the
// tests only submit to it and pop from it.
std::shared_ptr<mempool::PrivateMempool> make_pool() {
    return std::make_shared<mempool::PrivateMempool>(mempool::PrivateMempool::Config{50000, 10, 65536, 100},
                                                     privacy::ZkVerifier{}, [] { return Hash32{}; });
}

TEST(PrivateRpc, BalanceIsWrittenInDecimal) {
    auto wallet = std::make_shared<wallet::PrivateWallet>();
    const PrivateRpc facade(wallet, nullptr, 1);
    std::string result;
    // Preset so the test can see that a success leaves error untouched.
    std::string error = "kept";
    EXPECT_TRUE(facade.private_balance(result, error));
    EXPECT_EQ(result, "{\"balance\":0}");
    // The largest balance prints as all 20 decimal digits.
    wallet->balance = UINT64_MAX;
    EXPECT_TRUE(facade.private_balance(result, error));
    EXPECT_EQ(result, "{\"balance\":18446744073709551615}");
    EXPECT_EQ(error, "kept");
}

TEST(PrivateRpc, ViewingKeyIsTheWalletsOwnAndStable) {
    auto wallet = std::make_shared<wallet::PrivateWallet>();
    const PrivateRpc facade(wallet, nullptr, 1);
    std::string first;
    std::string second;
    std::string error;
    ASSERT_TRUE(facade.private_viewing_key(first, error));
    ASSERT_TRUE(facade.private_viewing_key(second, error));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, "{\"viewing_key\":\"" + wallet->export_viewing_key() + "\"}");
    // 16 bytes of opening text, 64 hex digits of the key, then the closing quote and brace.
    EXPECT_EQ(first.size(), 16u + 64u + 2u);
}

TEST(PrivateRpc, WithoutAWalletBothReadsFailAndKeepTheResult) {
    const PrivateRpc facade(nullptr, nullptr, 1);
    std::string result = "earlier";
    // Longer than the message that replaces it, so a leftover tail would show if error were not
    // fully replaced.
    std::string error = "a message longer than the one that replaces it";
    EXPECT_FALSE(facade.private_balance(result, error));
    EXPECT_EQ(error, "No wallet initialized");
    error = "a message longer than the one that replaces it";
    EXPECT_FALSE(facade.private_viewing_key(result, error));
    EXPECT_EQ(error, "No wallet initialized");
    EXPECT_EQ(result, "earlier");
}

TEST(PrivateRpc, SendIsAlwaysRefused) {
    auto wallet = std::make_shared<wallet::PrivateWallet>();
    wallet->balance = 1000;
    const PrivateRpc facade(wallet, make_pool(), 1);
    Hash32 recipient{};
    recipient.fill(0x42);
    std::string result = "earlier";
    std::string error;
    EXPECT_FALSE(facade.private_send(10, 1, recipient, result, error));
    EXPECT_EQ(error, kSendRefusal);
    EXPECT_EQ(result, "earlier");
    // The balance read after the call shows that a refused send takes nothing from the wallet.
    EXPECT_EQ(wallet->balance, 1000u);
}

TEST(PrivateRpc, SubmittedTransactionJoinsThePoolAndEchoesItsCarriedHash) {
    auto pool = make_pool();
    const PrivateRpc facade(nullptr, pool, 1);
    privacy::PrivateTx tx;
    tx.chain_id = 1;
    std::string result;
    std::string error = "kept";
    ASSERT_TRUE(facade.submit_private_tx(tx, result, error));
    // A default transaction carries a default hash, echoed as 64 zero digits.
    EXPECT_EQ(result, "{\"tx_hash\":\"" + std::string(64, '0') + "\"}");
    EXPECT_EQ(error, "kept");

    tx.tx_hash.fill(0xab);
    ASSERT_TRUE(facade.submit_private_tx(tx, result, error));
    EXPECT_EQ(result, "{\"tx_hash\":\"" + hash::hash_hex(tx.tx_hash) + "\"}");
    // Both submissions are held, so pop_block(10) returns both transactions.
    EXPECT_EQ(pool->pop_block(10).size(), 2u);
}

TEST(PrivateRpc, SubmissionWithoutAPoolIsRefused) {
    const PrivateRpc facade(nullptr, nullptr, 1);
    std::string result = "earlier";
    std::string error;
    EXPECT_FALSE(facade.submit_private_tx(privacy::PrivateTx{}, result, error));
    EXPECT_EQ(error, "No mempool initialized");
    EXPECT_EQ(result, "earlier");
}

}  // namespace
}  // namespace kestrune::rpc
