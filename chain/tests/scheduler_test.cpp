/*
 * Tests ParallelScheduler's check of shielded transactions. execute_shielded_contract judges the
 * signature bytes of one transaction's kernel 0 as a proof for an anchor hash, and
 * verify_block_parallel runs that check for every transaction of a block against the header's
 * state_root. The later tests build schedulers through StandInAccess with an injected check, so
 * they can count calls, make tasks wait for each other through TaskBoard, and throw. That pins
 * down how the block result is formed from task outcomes that arrive at the same time.
 */
#include "chain/scheduler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "chain/tests/chain_test_support.h"
#include "chain/tests/stand_in_access.h"

namespace kestrune::execution {
namespace {

using namespace kestrune::testsupport;
using namespace std::chrono_literals;
using chain::StandInAccess;

const Hash32 kAnchor = filled(0xA7);

// The cases fix the accepted length at 4096 to 64000 bytes inclusive, with one byte past either
// bound failing. They also show that byte 0 and byte 63 are checked while byte 64 is not, and that
// a proof made for another anchor fails.
TEST(ExecuteShieldedContract, SignatureBytesMustCarryTheProofForTheAnchor) {
    // Takes the bytes by value, so each case edits its own copy and ml_dsa_sized stays intact for
    // the cases after it.
    auto with_byte = [](Bytes bytes, size_t index, uint8_t value) {
        bytes[index] = value;
        return bytes;
    };
    const Bytes ml_dsa_sized = proof_for(kAnchor, 4627);
    struct Case {
        const char* name;
        Bytes signature;
        bool passes;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"31 bytes", Bytes(31, 0), false},
        {"4095 bytes, right layout", proof_for(kAnchor, 4095), false},
        {"4096 bytes, right layout", proof_for(kAnchor, 4096), true},
        {"64000 bytes, right layout", proof_for(kAnchor, 64000), true},
        {"64001 bytes, right layout", proof_for(kAnchor, 64001), false},
        {"ML-DSA-87 size, right layout", ml_dsa_sized, true},
        {"claimed root not zero", with_byte(ml_dsa_sized, 0, 1), false},
        {"transcript byte changed", with_byte(ml_dsa_sized, 63, ml_dsa_sized[63] ^ 1), false},
        {"filler changed", with_byte(ml_dsa_sized, 64, 0), true},
        {"proof for another anchor", proof_for(filled(0xA8), 4096), false},
    };
    const ParallelScheduler scheduler;
    for (const Case& c : cases) {
        EXPECT_EQ(scheduler.execute_shielded_contract(tx_with_signature(c.signature), kAnchor), c.passes) << c.name;
    }
    EXPECT_FALSE(scheduler.execute_shielded_contract(Transaction{}, kAnchor)) << "no kernel";
}

TEST(VerifyBlockParallel, EveryTaskIsCheckedAgainstTheHeaderStateRoot) {
    Block block;
    block.header.state_root = kAnchor;
    const ParallelScheduler scheduler;
    // With no tasks there is nothing that can fail, so an empty block passes.
    EXPECT_TRUE(scheduler.verify_block_parallel(block)) << "no transactions";

    Transaction other_fields = tx_with_signature(proof_for(kAnchor, 4096));
    other_fields.tx_id = filled(0x01);
    other_fields.nullifiers = {filled(0x02)};
    other_fields.outputs = {output_with(0x03)};
    other_fields.kernels.push_back(TxKernel{});  // later kernels are not read
    block.transactions = {tx_with_signature(proof_for(kAnchor, 4627)), other_fields};
    EXPECT_TRUE(scheduler.verify_block_parallel(block));

    // One task with a proof for another anchor fails the whole block, however many of the others
    // pass.
    block.transactions.push_back(tx_with_signature(proof_for(filled(0x00), 4096)));
    EXPECT_FALSE(scheduler.verify_block_parallel(block)) << "a proof for the store's root, not the header's";
}

TEST(VerifyBlockParallel, TransactionWithoutKernelFailsBeforeTheProofCheck) {
    std::atomic<int> proof_checks{0};
    const auto scheduler = StandInAccess::scheduler([&](const Transaction&, const Hash32&) {
        ++proof_checks;
        return true;
    });
    Block block;
    block.transactions = {tx_with_signature({}), Transaction{}};
    EXPECT_FALSE(scheduler.verify_block_parallel(block));
    // Exactly one call means the first transaction was checked and the kernel-less second one
    // failed without the check ever running on it.
    EXPECT_EQ(proof_checks.load(), 1);
}

// Lets the stand-in checks of one block wait for each other and count how
// many have ended.
class TaskBoard {
public:
    // Waits until `count` tasks have arrived; false when that takes too long.
    bool arrive_and_wait_for(int count) {
        // Each arrival wakes every waiter, so the arrival that completes the count releases all
        // earlier ones; a waiter that is never joined returns false after ten seconds.
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, 10s, [&] { return arrived_ >= count; });
    }
    void end() { ++ended_; }
    int ended() const { return ended_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    std::atomic<int> ended_{0};
};

Block block_of(size_t count) {
    Block block;
    // Each transaction gets its index i as the second argument, and the tests below expect it back
    // in tx.extra to tell tasks apart.
    for (size_t i = 0; i < count; ++i) block.transactions.push_back(tx_with_signature({}, i));
    return block;
}

// Each of the 24 checks waits until all 24 have arrived, so the block passes only if every task
// runs at the same time. With fewer threads the first tasks time out, return false and fail the
// block.
TEST(VerifyBlockParallel, AllTasksRunAtOnce) {
    constexpr int kTasks = 24;
    TaskBoard board;
    const auto scheduler =
        StandInAccess::scheduler([&](const Transaction&, const Hash32&) { return board.arrive_and_wait_for(kTasks); });
    EXPECT_TRUE(scheduler.verify_block_parallel(block_of(kTasks)));
}

// All three tasks meet first. Then extra 0 returns false at once, while the other two end about 50
// ms later and one of them throws. The block reports the false that came first, and ended() being
// 3 shows the call did not return before the throwing task finished.
TEST(VerifyBlockParallel, FalseBeforeAnExceptionDropsTheExceptionAfterEveryTaskEnded) {
    TaskBoard board;
    const auto scheduler = StandInAccess::scheduler([&](const Transaction& tx, const Hash32&) {
        board.arrive_and_wait_for(3);
        if (tx.extra == 0) {
            board.end();
            return false;
        }
        std::this_thread::sleep_for(50ms);  // end well after the first result is taken
        board.end();
        if (tx.extra == 1) throw std::runtime_error("task failed");
        return true;
    });
    EXPECT_FALSE(scheduler.verify_block_parallel(block_of(3)));
    EXPECT_EQ(board.ended(), 3);
}

// Here task 1's exception comes before task 2's late false, so the exception is rethrown, and
// again only after all three tasks have ended.
TEST(VerifyBlockParallel, ExceptionAfterPassingTasksLeavesOnlyAfterEveryTaskEnded) {
    TaskBoard board;
    const auto scheduler = StandInAccess::scheduler([&](const Transaction& tx, const Hash32&) {
        board.arrive_and_wait_for(3);
        if (tx.extra == 2) std::this_thread::sleep_for(50ms);
        board.end();
        if (tx.extra == 1) throw std::runtime_error("task failed");
        return tx.extra != 2;  // a later false does not hide the exception
    });
    EXPECT_THROW(scheduler.verify_block_parallel(block_of(3)), std::runtime_error);
    EXPECT_EQ(board.ended(), 3);
}

}  // namespace
}  // namespace kestrune::execution
