/*
 * Exercises the private mempool through a fixture pool whose anchor provider counts its calls and
 * returns filled(0xaa). The tests expect add to accept any transaction, to call the provider once
 * for each add and to leave the error text as it was. They expect pop_block to return copies of
 * the oldest transactions in arrival order without removing them. Further cases check that an
 * empty or throwing provider stores nothing, that the provider runs without the pool's lock, and
 * that adds from several threads keep each thread's own order.
 */
#include "shielded/private_mempool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shielded/tests/shielded_fixtures.h"

namespace kestrune::mempool {
namespace {

using privacy::PrivateTx;
using testsupport::filled;
using testsupport::well_formed_tx;

// Transactions told apart by their chain id.
PrivateTx numbered_tx(uint64_t number) {
    // The chain id serves only as a tag, so chain_ids can read back the order the pool returns.
    PrivateTx tx = well_formed_tx();
    tx.chain_id = number;
    return tx;
}

// Keeps the input order, so comparing the result with a vector checks both which transactions came
// back and their order.
std::vector<uint64_t> chain_ids(const std::vector<PrivateTx>& txs) {
    std::vector<uint64_t> ids;
    for (const PrivateTx& tx : txs) ids.push_back(tx.chain_id);
    return ids;
}

class PrivateMempoolTest : public ::testing::Test {
protected:
    void add(uint64_t number) {
        std::string error;
        // An ASSERT inside a void helper returns only from the helper, so a failed add does not
        // end the calling test.
        ASSERT_TRUE(pool.add("test", numbered_tx(number), error));
    }

    // Declared before pool, so it is initialized before the pool that holds a lambda counting into
    // it, since members are built in declaration order.
    std::atomic<int> provider_calls{0};
    PrivateMempool pool{PrivateMempool::Config{50000, 10, 65536, 100}, privacy::ZkVerifier{filled(0x01)}, [this] {
                            ++provider_calls;
                            return filled(0xaa);
                        }};
};

TEST_F(PrivateMempoolTest, PopBlockCopiesOldestAndRemovesNothing) {
    EXPECT_TRUE(pool.pop_block(10).empty());
    add(1);
    add(2);
    add(3);
    // A limit of 0 gives nothing even with three held.
    EXPECT_TRUE(pool.pop_block(0).empty());
    // A limit below the count gives the oldest ones first: with 1, 2, 3 held and a limit of 2 the
    // result is 1, 2.
    EXPECT_EQ(chain_ids(pool.pop_block(2)), (std::vector<uint64_t>{1, 2}));

    std::vector<PrivateTx> copies = pool.pop_block(10);
    EXPECT_EQ(chain_ids(copies), (std::vector<uint64_t>{1, 2, 3}));
    // Changing the returned copies must not reach the held transactions, as the next read shows.
    copies[0].proof.clear();
    copies[0].outputs.clear();
    // UINT64_MAX as a limit simply returns everything held.
    const std::vector<PrivateTx> again = pool.pop_block(UINT64_MAX);
    EXPECT_EQ(chain_ids(again), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(again[0].proof, well_formed_tx().proof);
    EXPECT_EQ(again[0].outputs.size(), 1u);
}

TEST_F(PrivateMempoolTest, AddAcceptsAnythingAndLeavesErrorAlone) {
    std::string error = "left as it was";
    // An empty transaction with chain id 0 is still accepted, so add applies no validation.
    EXPECT_TRUE(pool.add("rpc_gateway", PrivateTx{}, error));
    EXPECT_TRUE(pool.add("rpc_gateway", well_formed_tx(), error));
    EXPECT_TRUE(pool.add("", well_formed_tx(), error));
    EXPECT_EQ(error, "left as it was");
    // One provider call for each of the three adds, including the one with an empty source name.
    EXPECT_EQ(provider_calls, 3);

    const std::vector<PrivateTx> held = pool.pop_block(10);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(held[0].chain_id, 0u);
    // Two identical transactions are both held, so equal ids are not rejected.
    EXPECT_EQ(privacy::Anon::tx_id(held[1]), privacy::Anon::tx_id(held[2]));
}

TEST(PrivateMempool, EmptyProviderThrowsAndPoolStaysEmpty) {
    // A default AnchorProvider is an empty std::function, and calling it throws
    // std::bad_function_call.
    PrivateMempool pool{{}, {}, AnchorProvider{}};
    std::string error = "untouched";
    EXPECT_THROW(pool.add("rpc_gateway", well_formed_tx(), error), std::bad_function_call);
    EXPECT_THROW(pool.add("rpc_gateway", well_formed_tx(), error), std::bad_function_call);
    EXPECT_EQ(error, "untouched");
    // Nothing is stored after the throw, so the provider must be called before the transaction
    // goes in.
    EXPECT_TRUE(pool.pop_block(10).empty());
}

TEST(PrivateMempool, ThrowingProviderLeavesPoolUnchanged) {
    PrivateMempool pool{{}, {}, []() -> Hash32 { throw std::runtime_error("state unavailable"); }};
    std::string error;
    EXPECT_THROW(pool.add("rpc_gateway", well_formed_tx(), error), std::runtime_error);
    EXPECT_TRUE(pool.pop_block(10).empty());
}

TEST(PrivateMempool, ProviderRunsOutsideThePoolLock) {
    // A provider that reads the pool itself would deadlock if add held the lock.
    PrivateMempool* self = nullptr;
    size_t seen_by_provider = 0;
    // The provider reads the pool through self; if add held the lock here, pop_block would block
    // on it.
    PrivateMempool pool{{}, {}, [&] {
                            seen_by_provider = self->pop_block(100).size();
                            return Hash32{};
                        }};
    self = &pool;
    std::string error;
    pool.add("rpc_gateway", well_formed_tx(), error);
    pool.add("rpc_gateway", well_formed_tx(), error);
    // The first add's provider sees 0 held and the second sees 1, because its own transaction is
    // not yet stored.
    EXPECT_EQ(seen_by_provider, 1u);
}

TEST_F(PrivateMempoolTest, ConcurrentAddsKeepEachThreadsOrder) {
    constexpr uint64_t kThreads = 4;
    constexpr uint64_t kPerThread = 200;
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            std::string error;
            // Ids are t * 200 + i, so for example thread 2's fifth transaction has id 404.
            for (uint64_t i = 0; i < kPerThread; ++i) pool.add("test", numbered_tx(t * kPerThread + i), error);
        });
    }
    // Reads run while the writers add; because pop_block removes nothing, they do not change the
    // final count.
    std::thread reader([this] {
        for (int i = 0; i < 50; ++i) static_cast<void>(pool.pop_block(UINT64_MAX));
    });
    for (std::thread& thread : threads) thread.join();
    reader.join();

    const std::vector<uint64_t> ids = chain_ids(pool.pop_block(UINT64_MAX));
    ASSERT_EQ(ids.size(), kThreads * kPerThread);
    std::vector<uint64_t> next(kThreads, 0);
    for (const uint64_t id : ids) {
        // For id 437 this gives thread 2 at position 37, which must come right after 436.
        const uint64_t thread = id / kPerThread;
        ASSERT_EQ(id % kPerThread, next[thread]) << "thread " << thread << " out of order";
        ++next[thread];
    }
    // 4 * 200 = 800 adds, one provider call each.
    EXPECT_EQ(provider_calls, static_cast<int>(kThreads * kPerThread));
}

}  // namespace
}  // namespace kestrune::mempool
