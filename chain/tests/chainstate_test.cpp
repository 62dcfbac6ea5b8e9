/*
 * Tests Chainstate against the files under mainnet_data, built through StandInAccess with chosen
 * proof-of-work and proof checks. The tests cover the start, which reads only the nullifier file.
 * They cover acceptance, which writes state.dat and appends nullifiers, and refusal, which leaves
 * the tip, the store and the files untouched. One test fails or crashes each file call of an
 * acceptance in turn through FaultAt and checks what a restart reads. Others cover a nullifier
 * file that appears after the start, and an exception thrown from a check.
 */
#include "chain/chainstate.h"

#include <cstdio>
#include <stdexcept>

#include <gtest/gtest.h>

#include "chain/tests/chain_test_support.h"
#include "chain/tests/file_call_stand_ins.h"
#include "chain/tests/signed_transactions.h"
#include "chain/tests/stand_in_access.h"
#include "testsupport/forked_child.h"
#include "testsupport/sanitized_build.h"

namespace kestrune::chain {
namespace {

using namespace kestrune::testsupport;

// An accepted block prints this line once per commit, which is twice per block.
constexpr char kCommitted3[] = "[DB] State committed at height 3\n";

class ChainstateTest : public ChainFilesTest {
protected:
    void SetUp() override { make_data_folder(); }

    // Passes every transaction against any anchor, so only the signature, balance and nullifier
    // rules can refuse a block.
    static bool proof_passes(const Transaction&, const Hash32&) { return true; }

    // Asks for the tip through all three accessors, so that they must agree with each other.
    void expect_tip(uint64_t height, const Hash64& hash) {
        EXPECT_EQ(chain_->get_height(), height);
        EXPECT_EQ(chain_->get_tip_hash(), hash);
        const ChainTip tip = chain_->get_tip();
        EXPECT_EQ(tip.height, height);
        EXPECT_EQ(tip.hash, hash);
    }

    // Member initializers run before SetUp, so this chainstate is built while mainnet_data does
    // not yet exist.
    std::unique_ptr<Chainstate> chain_ = StandInAccess::chainstate({always_passes, proof_passes});
};

TEST_F(ChainFilesTest, NewChainstateStartsAtZeroAndReadsOnlyTheNullifierFile) {
    make_data_folder();
    write_file("mainnet_data/nullifiers.db", records_bytes({filled(0x11)}));
    write_file("mainnet_data/state.dat", Bytes(104, 0x07));  // a committed state of an earlier run

    // The folder passed here is never created; the nullifier read still comes from mainnet_data.
    const Chainstate chain("some_other_dir");
    EXPECT_EQ(chain.get_height(), 0u);
    EXPECT_EQ(chain.get_tip_hash(), Hash64{});
    // get_db hands out the same store each time it is called.
    EXPECT_EQ(chain.get_db(), chain.get_db());
    EXPECT_TRUE(chain.get_db()->is_spent(filled(0x11)));
    EXPECT_FALSE(fs::exists("some_other_dir"));
}

TEST_F(ChainstateTest, RealProofOfWorkRefusesAnyFoundHeader) {
    Chainstate real("mainnet_data");
    std::string error;
    EXPECT_FALSE(real.add_block(block_of(1, {}), error));
    EXPECT_EQ(error, "Invalid PoW: Hash does not meet target difficulty.");
    EXPECT_EQ(real.get_height(), 0u);
    // A refused block prints no commit line and writes no state file.
    EXPECT_EQ(console_.out(), "");
    EXPECT_FALSE(fs::exists("mainnet_data/state.dat"));
}

TEST_F(ChainstateTest, RealProofCheckRefusesASignatureThatIsNoProof) {
    // The empty slot means the real proof check runs, and a signature from signed_tx is not a
    // valid proof.
    const auto chain = StandInAccess::chainstate({always_passes, {}});
    std::string error;
    EXPECT_FALSE(chain->add_block(block_of(1, {signed_tx(0x01, {}, {})}), error));
    EXPECT_EQ(error, "Invalid ZK Proof: State transition verification failed.");
}

TEST_F(ChainstateTest, EmptyBlockBecomesTheTipWithTwoCommits) {
    const Block block = block_of(3, {});
    // The preset text shows that an accepted block leaves `error` as it was.
    std::string error = "untouched";
    ASSERT_TRUE(chain_->add_block(block, error));
    EXPECT_EQ(error, "untouched");
    expect_tip(3, block.header.hash());
    EXPECT_EQ(console_.out(), std::string(kCommitted3) + kCommitted3);

    // The expected file is 40 bytes whose first byte is the height 3, then the header hash.
    // Together that is 104 bytes.
    Bytes expected_state(40, 0);
    expected_state[0] = 3;
    const Hash64 hash = block.header.hash();
    expected_state.insert(expected_state.end(), hash.begin(), hash.end());
    EXPECT_EQ(read_file("mainnet_data/state.dat"), expected_state);
}

TEST_F(ChainstateTest, RefusalsLeaveTipFilesAndStoreUnchanged) {
    Block wrong_root = block_of(4, {});
    wrong_root.header.merkle_root[0] = 1;
    const Transaction good = signed_tx(0x01, {filled(0x11)}, {output_with(0x01)});
    Transaction bad = signed_tx(0x02, {filled(0x22)}, {output_with(0x02)});
    bad.kernels[0].public_key[0] ^= 1;

    struct Case {
        const char* name;
        Block block;
        const char* error;
    };
    const Case cases[] = {
        {"Merkle mismatch", wrong_root, "Chain Error: Merkle mismatch"},
        {"transaction without kernel", block_of(4, {good, Transaction{}}),
         "Invalid ZK Proof: State transition verification failed."},
        {"second transaction fails its rules", block_of(4, {good, bad}), "TX Error: Signature failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(chain_->add_block(c.block, error));
        EXPECT_EQ(error, c.error);
        // The same chain_ serves every case, so anything one refusal leaked would also show in the
        // cases after it.
        expect_tip(0, Hash64{});
        EXPECT_EQ(chain_->get_db()->get_root(), Hash32{});
        EXPECT_FALSE(chain_->get_db()->is_spent(filled(0x11)));
    }
    EXPECT_EQ(console_.out(), "");
    EXPECT_FALSE(fs::exists("mainnet_data/state.dat"));
    EXPECT_FALSE(fs::exists("mainnet_data/nullifiers.db"));
}

// Heights need not rise: a block at 3 replaces a tip at 10.
TEST_F(ChainstateTest, LowerHeightReplacesTheTip) {
    std::string error;
    ASSERT_TRUE(chain_->add_block(block_of(10, {}), error));
    const Block second = block_of(3, {});
    ASSERT_TRUE(chain_->add_block(second, error));
    expect_tip(3, second.header.hash());
}

TEST_F(ChainstateTest, AcceptedTransactionsAreStoredAndTheirNullifiersWrittenOnce) {
    const Transaction tx = signed_tx(0x01, {filled(0x11)}, {output_with(0x01)});
    std::string error;
    ASSERT_TRUE(chain_->add_block(block_of(1, {tx}), error)) << error;
    // With one output, the root the test expects is that output's commitment.
    EXPECT_EQ(chain_->get_db()->get_root(), filled(0x01));
    EXPECT_EQ(read_file("mainnet_data/nullifiers.db"), records_bytes({filled(0x11)}))
        << "the second commit of a block appends nothing new";

    // 0x11 was committed by block 1, so reusing it is a double spend, and the height stays at 1.
    EXPECT_FALSE(chain_->add_block(block_of(2, {signed_tx(0x02, {filled(0x11)}, {})}), error));
    EXPECT_EQ(error, "TX Error: Double spend");
    EXPECT_EQ(chain_->get_height(), 1u);
}

// Every write and sync of an acceptance, made to fail and made to crash the
// process: a restart sees the files before the block or after it, and never
// the block's spends when add_block refused it. A refused block is also gone
// from memory and accepted once the writes work. Prints what each restart
// saw.
TEST_F(ChainstateTest, EveryFaultDuringAnAcceptanceLeavesTheStateBeforeOrAfterTheBlock) {
    const Block first = block_of(1, {signed_tx(0x01, {filled(0x01)}, {output_with(0x05, {0xAA})})});
    // Replaces the note under 0x05, adds one, spends 0x22.
    const Block second = block_of(2, {signed_tx(0x02, {filled(0x22)}, {output_with(0x05), output_with(0x06)})});
    std::string error;
    // ASSERT inside the lambda returns only from the lambda, so a failed first block stops this
    // call and not the test.
    const auto start = [&] {
        chain_.reset();  // lets go of the folder before the next store takes it
        fs::remove_all("mainnet_data");
        make_data_folder();
        chain_ = StandInAccess::chainstate({always_passes, proof_passes});
        ASSERT_TRUE(chain_->add_block(first, error)) << error;
    };
    start();
    const Bytes state_before = read_file("mainnet_data/state.dat");
    std::vector<std::string> calls;
    {
        // An index of -1 never matches, so this run only lists the calls of a successful
        // acceptance. Each listed index is then faulted in turn below.
        const FaultAt counting(-1, FaultAt::Fault::fail);
        ASSERT_TRUE(chain_->add_block(second, error)) << error;
        calls = counting.calls();
    }
    const Bytes state_after = read_file("mainnet_data/state.dat");
    ASSERT_GE(calls.size(), 5u);

    // What a restart sees: the files before the block, after it, or neither.
    const auto restart_view = [&] {
        chain_.reset();
        CapturedConsole console;
        const state::StateDB restarted;
        EXPECT_TRUE(restarted.is_spent(filled(0x01)));
        const bool spent = restarted.is_spent(filled(0x22));
        const Bytes state = read_file("mainnet_data/state.dat");
        std::string view = !spent && state == state_before ? "before"
                           : spent && state == state_after ? "after"
                                                           : "NEITHER";
        // Marks restarts whose console says that something was taken back at the start.
        if (console.err().find("taken back") != std::string::npos) view += " (taken back at the start)";
        return view;
    };
    std::string table;
    for (size_t at = 0; at < calls.size(); ++at) {
        SCOPED_TRACE(calls[at]);
        start();
        const Hash32 root = chain_->get_db()->get_root();
        bool accepted = true;
        {
            const FaultAt failing(static_cast<int>(at), FaultAt::Fault::fail);
            accepted = chain_->add_block(second, error);
        }
        // A failed file call must refuse the block and leave the tip, the root and the spends in
        // memory as they were after block 1.
        EXPECT_FALSE(accepted);
        EXPECT_EQ(error, "Chain Error: State commit failed");
        expect_tip(1, first.header.hash());
        EXPECT_EQ(chain_->get_db()->get_root(), root);
        EXPECT_FALSE(chain_->get_db()->is_spent(filled(0x22)));
        const std::string failed_view = restart_view();
        // After a failed call and a refusal, the disk must show the state before block 2.
        EXPECT_EQ(failed_view, "before");

        // The crash runs in a child, and the acceptance starts threads there.
        std::string crashed_view = "not tried under ThreadSanitizer";
        if (!kThreadSanitizedBuild) {
            start();
            // If add_block returns, the child gives a non-empty text. The expected "" is what the
            // test takes to mean that the fault ended the process.
            const std::string crashed = in_child([&] {
                CapturedConsole console;
                const FaultAt crashing(static_cast<int>(at), FaultAt::Fault::crash);
                chain_->add_block(second, error);
                return std::string("the crash did not come");
            });
            EXPECT_EQ(crashed, "");
            crashed_view = restart_view();
            // A crash may leave either side of the block, and "before" may carry the taken-back
            // note.
            EXPECT_TRUE(crashed_view.rfind("before", 0) == 0 || crashed_view == "after") << crashed_view;
        }
        table += "  " + std::to_string(at) + " " + calls[at] + ": failed, refused, restart sees " + failed_view +
                 "; crashed, restart sees " + crashed_view + "\n";
    }

    // A block refused after a failed third call is accepted on a retry in the same process, so
    // nothing half-applied was left in memory.
    start();
    {
        const FaultAt failing(2, FaultAt::Fault::fail);
        EXPECT_FALSE(chain_->add_block(second, error));
    }
    ASSERT_TRUE(chain_->add_block(second, error)) << error;
    expect_tip(2, second.header.hash());
    EXPECT_TRUE(chain_->get_db()->is_spent(filled(0x22)));
    // Output 0x05 replaces block 1's note under 0x05, so the root covers two leaves.
    EXPECT_EQ(chain_->get_db()->get_root(), hash::calculate_mmr_root({filled(0x05), filled(0x06)}));
    std::printf("Faults at each call of an acceptance:\n%s", table.c_str());
}

// A folder, or a nullifier file, that appears after the start is read before
// anything is appended to it: a block spending one of its nullifiers is
// refused, and the file holds each once.
TEST_F(ChainFilesTest, ANullifierFileThatAppearsAfterTheStartIsReadBeforeTheFirstAppend) {
    // The first case has no folder at the start; the second has the folder but no file.
    for (const bool folder_at_start : {false, true}) {
        SCOPED_TRACE(folder_at_start ? "the file in the folder" : "the folder and its file");
        fs::remove_all("mainnet_data");
        if (folder_at_start) make_data_folder();
        const auto chain =
            StandInAccess::chainstate({always_passes, [](const Transaction&, const Hash32&) { return true; }});
        // The folder and file are made only after the chain is built.
        make_data_folder();
        write_file("mainnet_data/nullifiers.db", records_bytes({filled(0x33)}));
        CapturedConsole console;
        std::string error;
        EXPECT_FALSE(chain->add_block(block_of(1, {signed_tx(0x01, {filled(0x33)}, {})}), error));
        // The append would duplicate 0x33, which the file already holds, so the commit is refused.
        // The store has read the file by then, which is why 0x33 shows as spent.
        EXPECT_EQ(error, "Chain Error: State commit failed");
        EXPECT_EQ(console.err(),
                  "[DB] Commit at height 1 failed: mainnet_data/nullifiers.db already holds 1 of the nullifiers to be "
                  "committed\n");
        EXPECT_TRUE(chain->get_db()->is_spent(filled(0x33)));

        ASSERT_TRUE(chain->add_block(block_of(2, {signed_tx(0x02, {filled(0x44)}, {})}), error)) << error;
        // Only 0x44 is appended, so 0x33 appears in the file once.
        EXPECT_EQ(read_file("mainnet_data/nullifiers.db"), records_bytes({filled(0x33), filled(0x44)}));
    }
}

TEST_F(ChainstateTest, TaskExceptionPassesThroughAndReleasesTheLock) {
    const auto chain = StandInAccess::chainstate(
        {always_passes, [](const Transaction&, const Hash32&) -> bool { throw std::runtime_error("task failed"); }});
    std::string error;
    EXPECT_THROW(chain->add_block(block_of(1, {signed_tx(0x01, {}, {output_with(0x01)})}), error), std::runtime_error);
    EXPECT_EQ(chain->get_height(), 0u);
    EXPECT_EQ(chain->get_db()->get_root(), Hash32{});
    // A later block is accepted, which shows that the thrown exception released the acceptance
    // lock.
    EXPECT_TRUE(chain->add_block(block_of(2, {}), error)) << "the acceptance lock was released";
}

}  // namespace
}  // namespace kestrune::chain
