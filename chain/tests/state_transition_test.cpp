/*
 * Checks StateTransition's transaction and block rules against a data folder whose nullifier file
 * holds one spent record. The ValidateTransaction cases each pass a transaction, a set of
 * nullifiers spent in the block and a preset error string. They then check the result and whether
 * the string was overwritten. The ApplyBlock cases check two outcomes: a refused block leaves the
 * root, the nullifier store, the state file and the console untouched, and an accepted one stores
 * outputs, spends nullifiers, writes a 104-byte state file and prints one commit line.
 */
#include "chain/state_transition.h"

#include <gtest/gtest.h>

#include "chain/tests/chain_test_support.h"
#include "chain/tests/signed_transactions.h"
#include "chain/tests/stand_in_access.h"

namespace kestrune::chain {
namespace {

using namespace kestrune::testsupport;

// kSpent is the only record written to nullifiers.db in SetUp, so the store treats it as spent;
// kFresh and kOther are never stored.
const Hash32 kSpent = filled(0x5E);
const Hash32 kFresh = filled(0xF1);
const Hash32 kOther = filled(0xF2);

class ValidateTransaction : public ChainFilesTest {
protected:
    void SetUp() override {
        make_data_folder();
        // The file is written before the StateDB is created, so the new database starts with
        // kSpent already spent.
        write_file("mainnet_data/nullifiers.db", records_bytes({kSpent}));
        db_ = std::make_unique<state::StateDB>();
    }

    std::unique_ptr<state::StateDB> db_;
    const StateTransition rules_{};
};

TEST_F(ValidateTransaction, RulesInOrder) {
    Transaction valid = signed_tx(0x01, {kFresh, kOther}, {output_with(0x01)});

    // Each variant copies the valid transaction and changes one part after signing. The expected
    // errors show that the signature covers later kernels and the outputs but not tx_id or extra,
    // and that a signature over the whole serialize() output is refused.
    Transaction tampered_later_kernel = valid;
    tampered_later_kernel.kernels.push_back(TxKernel{});
    Transaction signed_whole_serialization = valid;
    signed_whole_serialization.kernels[0].signature =
        crypto::pq_sign(test_keys().secret_key, signed_whole_serialization.serialize());
    Transaction changed_output = valid;
    changed_output.outputs[0].range_proof = {0x01};
    Transaction changed_id_and_extra = valid;  // neither is signed
    changed_id_and_extra.tx_id = filled(0x77);
    changed_id_and_extra.extra = 9;

    struct Case {
        const char* name;
        Transaction tx;
        state::NullifierSet spent_in_block;
        bool passes;
        std::string error_after;
    };
    // kBefore is put in the error string before each call. A case that expects kBefore afterwards
    // shows the rule left the string alone, as the passing transactions do and, per the "no
    // kernel" case, so does a transaction with no kernels.
    const std::string kBefore = "earlier text";
    const Case cases[] = {
        {"valid", valid, {}, true, kBefore},
        {"id and extra are not signed", changed_id_and_extra, {}, true, kBefore},
        {"no kernel", Transaction{}, {}, false, kBefore},
        {"a kernel added after signing", tampered_later_kernel, {}, false, "TX Error: Signature failure"},
        {"signed over the whole serialization", signed_whole_serialization, {}, false, "TX Error: Signature failure"},
        {"output changed after signing", changed_output, {}, false, "TX Error: Signature failure"},
        {"second nullifier spent in the store",
         signed_tx(0x02, {kFresh, kSpent}, {}),
         {},
         false,
         "TX Error: Double spend"},
        {"nullifier twice in the transaction",
         signed_tx(0x03, {kFresh, kFresh}, {}),
         {},
         false,
         "TX Error: Double spend"},
        {"nullifier spent earlier in the block", valid, {kOther}, false, "TX Error: Double spend"},
    };
    for (const Case& c : cases) {
        std::string error = kBefore;
        EXPECT_EQ(rules_.validate_transaction(c.tx, *db_, c.spent_in_block, error), c.passes) << c.name;
        EXPECT_EQ(error, c.error_after) << c.name;
    }
}

TEST_F(ValidateTransaction, SignatureFailureComesBeforeDoubleSpend) {
    Transaction tx = signed_tx(0x01, {kSpent}, {});
    // Flipping the low bit of the last signature byte breaks the signature without changing its
    // length. With the spent nullifier also present, the signature error being the one reported
    // shows that the signature is checked first.
    tx.kernels[0].signature.back() ^= 1;
    std::string error;
    EXPECT_FALSE(rules_.validate_transaction(tx, *db_, error));
    EXPECT_EQ(error, "TX Error: Signature failure");
}

class ApplyBlock : public ChainFilesTest {
protected:
    // No nullifier file is written here, so every nullifier starts unspent.
    void SetUp() override { make_data_folder(); }

    // Nothing stored, nothing spent, nothing written.
    void expect_untouched(const std::vector<Hash32>& nullifiers) {
        EXPECT_EQ(db_.get_root(), Hash32{});
        for (const Hash32& n : nullifiers) EXPECT_FALSE(db_.is_spent(n));
        // The state file appears only when a block is committed, so its absence shows that no
        // commit took place.
        EXPECT_FALSE(fs::exists("mainnet_data/state.dat"));
        EXPECT_EQ(console_.out(), "");
    }

    state::StateDB db_;
    // Built through StandInAccess with always_passes, unlike the default StateTransition, which
    // refuses block_of's header with "Chain Error: PoW failure".
    const StateTransition rules_ = StandInAccess::state_transition(always_passes);
};

TEST_F(ApplyBlock, RealProofOfWorkRefusesAnyFoundHeader) {
    std::string error;
    EXPECT_FALSE(StateTransition().apply_block(block_of(1, {}), db_, error));
    EXPECT_EQ(error, "Chain Error: PoW failure");
    expect_untouched({});
}

TEST_F(ApplyBlock, EmptyBlockNeedsTheZeroMerkleRoot) {
    // The error string is preset to show that a successful apply leaves it unchanged.
    std::string error = "kept";
    Block block = block_of(3, {});
    EXPECT_TRUE(rules_.apply_block(block, db_, error));
    EXPECT_EQ(error, "kept");
    EXPECT_EQ(console_.out(), "[DB] State committed at height 3\n");
    // The later test reads the height from byte 0 of this file and the root from byte 8 onward.
    EXPECT_EQ(fs::file_size("mainnet_data/state.dat"), 104u);

    // One non-zero root byte on an empty block is refused. The console still holds only the first
    // commit line, so the refused block printed nothing.
    block.header.merkle_root[5] = 1;
    EXPECT_FALSE(rules_.apply_block(block, db_, error));
    EXPECT_EQ(error, "Chain Error: Merkle mismatch");
    EXPECT_EQ(console_.out(), "[DB] State committed at height 3\n");
}

TEST_F(ApplyBlock, RefusedBlockStoresNothing) {
    const Transaction first = signed_tx(0x01, {filled(0x11)}, {output_with(0x01)});
    const Transaction third = signed_tx(0x03, {filled(0x33)}, {output_with(0x03)});
    Transaction bad_signature = signed_tx(0x02, {filled(0x22)}, {output_with(0x02)});
    bad_signature.kernels[0].signature[0] ^= 1;
    Block wrong_root = block_of(1, {first, third});
    // Both transactions are valid, so the wrong root is the only reason this block is refused.
    wrong_root.header.merkle_root = filled(0x99);

    struct Case {
        const char* name;
        Block block;
        const char* error;
    };
    const Case cases[] = {
        {"second of three fails", block_of(1, {first, bad_signature, third}), "TX Error: Signature failure"},
        {"Merkle mismatch", wrong_root, "Chain Error: Merkle mismatch"},
        {"same nullifier in two transactions", block_of(1, {first, signed_tx(0x02, {filled(0x11)}, {})}),
         "TX Error: Double spend"},
    };
    for (const Case& c : cases) {
        // The trace names the case in any failure reported inside expect_untouched.
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(rules_.apply_block(c.block, db_, error));
        EXPECT_EQ(error, c.error);
        // 0x11 belongs to the first transaction, which passes its own checks, yet it stays
        // unspent: a block is checked whole before any part of it is stored.
        expect_untouched({filled(0x11), filled(0x22), filled(0x33)});
    }
}

TEST_F(ApplyBlock, AppliedBlockStoresNotesSpendsNullifiersAndCommits) {
    const Transaction first = signed_tx(0x01, {filled(0x11)}, {output_with(0x0A), output_with(0x0B)});
    const Transaction second = signed_tx(0x01, {filled(0x22)}, {output_with(0x0C)});  // equal ids are fine
    std::string error;
    ASSERT_TRUE(rules_.apply_block(block_of(6, {first, second}), db_, error)) << error;

    // The expected root is the MMR root over the three outputs' values in block order: 0x0A, 0x0B,
    // then 0x0C.
    const Hash32 expected_root = hash::calculate_mmr_root({filled(0x0A), filled(0x0B), filled(0x0C)});
    EXPECT_EQ(db_.get_root(), expected_root);
    EXPECT_TRUE(db_.is_spent(filled(0x11)));
    EXPECT_TRUE(db_.is_spent(filled(0x22)));
    // The file holds the two spent nullifiers in the order of their transactions.
    EXPECT_EQ(read_file("mainnet_data/nullifiers.db"), records_bytes({filled(0x11), filled(0x22)}));
    const Bytes state = read_file("mainnet_data/state.dat");
    ASSERT_EQ(state.size(), 104u);
    // The low byte of the height, 6, sits at byte 0, and the 32-byte root starts at byte 8.
    EXPECT_EQ(state[0], 6);
    EXPECT_TRUE(std::equal(expected_root.begin(), expected_root.end(), state.begin() + 8));
    EXPECT_EQ(console_.out(), "[DB] State committed at height 6\n");

    // The same note spent again in a later block.
    EXPECT_FALSE(rules_.apply_block(block_of(7, {signed_tx(0x03, {filled(0x22)}, {output_with(0x0D)})}), db_, error));
    EXPECT_EQ(error, "TX Error: Double spend");
    // The refused block left the root as it was, so its output 0x0D was not stored.
    EXPECT_EQ(db_.get_root(), expected_root);
}

TEST_F(ApplyBlock, SpentNullifiersSurviveARestart) {
    std::string error;
    ASSERT_TRUE(rules_.apply_block(block_of(1, {signed_tx(0x01, {filled(0x11)}, {})}), db_, error)) << error;
    // A new StateDB reads nullifiers.db again, so the spend that apply_block wrote is still seen.
    const state::StateDB reopened;
    EXPECT_TRUE(reopened.is_spent(filled(0x11)));
}

}  // namespace
}  // namespace kestrune::chain
