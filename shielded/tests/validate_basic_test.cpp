/*
 * Checks Anon::validate_basic with a table of cases, each an edit to well_formed_tx and the exact
 * error expected, with "" meaning a pass. Cases with two faults fix the order of the rules: chain
 * id, inputs, nullifiers, outputs, output count, proof size, then duplicate nullifiers. Zero value
 * and commitment are checked one output at a time. Other cases mark the bounds: up to 16 outputs
 * and proofs of 32 to 524288 bytes. They also show that duplicate inputs and the anchor, extra and
 * tx hash fields are accepted or ignored.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shielded/anon_types.h"
#include "shielded/tests/shielded_fixtures.h"

namespace kestrune::privacy {
namespace {

using testsupport::committed_note;
using testsupport::filled;
using testsupport::well_formed_tx;

struct RuleCase {
    const char* name;
    std::function<void(PrivateTx&)> change;  // applied to a well-formed transaction
    const char* error;                       // "" when the transaction must pass
};

// Built once on first call and shared by every run of the test.
const std::vector<RuleCase>& rule_cases() {
    static const std::vector<RuleCase> cases = {
        {"well formed", [](PrivateTx&) {}, ""},
        {"chain id 0 and every other fault", [](PrivateTx& tx) { tx = PrivateTx{}; }, "chain_id=0"},
        {"no inputs, no nullifiers",
         [](PrivateTx& tx) {
             // With both empty, the inputs rule reports first.
             tx.inputs.clear();
             tx.nullifiers.clear();
         },
         "no inputs"},
        {"no nullifiers, no outputs",
         [](PrivateTx& tx) {
             // Nullifiers are checked before outputs.
             tx.nullifiers.clear();
             tx.outputs.clear();
         },
         "no nullifiers"},
        {"no outputs, empty proof",
         [](PrivateTx& tx) {
             tx.outputs.clear();
             // Outputs are checked before the proof.
             tx.proof.clear();
         },
         "no outputs"},
        {"16 outputs", [](PrivateTx& tx) { tx.outputs.assign(16, tx.outputs[0]); }, ""},
        {"17 outputs, empty proof",
         [](PrivateTx& tx) {
             // 16 outputs pass and 17 fail, and the count is checked before the proof size.
             tx.outputs.assign(17, tx.outputs[0]);
             tx.proof.clear();
         },
         "too many outputs"},
        {"empty proof", [](PrivateTx& tx) { tx.proof.clear(); }, "bad proof size"},
        {"proof of 31", [](PrivateTx& tx) { tx.proof.resize(31); }, "bad proof size"},
        {"proof of 32", [](PrivateTx& tx) { tx.proof.resize(32); }, ""},
        {"proof of 524288", [](PrivateTx& tx) { tx.proof.resize(524288); }, ""},
        {"proof of 524289", [](PrivateTx& tx) { tx.proof.resize(524289); }, "bad proof size"},
        {"bad proof size before duplicate nullifier",
         [](PrivateTx& tx) {
             // The duplicate nullifiers are not reported, because the proof size rule comes first.
             tx.nullifiers = {filled(1), filled(1)};
             tx.proof.clear();
         },
         "bad proof size"},
        {"nullifiers A, B, A",
         [](PrivateTx& tx) {
             // Duplicates need not be adjacent.
             tx.nullifiers = {filled(1), filled(2), filled(1)};
         },
         "duplicate nullifier"},
        {"nullifiers A, A with a zero first output",
         [](PrivateTx& tx) {
             tx.nullifiers = {filled(1), filled(1)};
             // Duplicate nullifiers are checked before zero-value outputs.
             tx.outputs[0].value = 0;
         },
         "duplicate nullifier"},
        {"nullifiers differing in one byte",
         [](PrivateTx& tx) {
             tx.nullifiers = {filled(1), filled(1)};
             // Nullifiers equal in 31 bytes but different in the last are distinct.
             tx.nullifiers[1][31] = 2;
         },
         ""},
        {"zero output with a wrong commitment",
         [](PrivateTx& tx) {
             tx.outputs[0].value = 0;
             // For a single output, the zero-value check comes before the commitment check.
             tx.outputs[0].commitment = filled(0);
         },
         "zero output"},
        {"wrong commitment, then a zero output",
         [](PrivateTx& tx) {
             tx.outputs[0].commitment[0] ^= 1;
             // Output 0's bad commitment is reported before output 1's zero value, so each output
             // is fully checked before the next.
             tx.outputs.push_back(committed_note(0x09, 0, 0x09));
         },
         "bad output commitment"},
        {"second output with a wrong commitment",
         [](PrivateTx& tx) {
             tx.outputs.push_back(committed_note(0x09, 1, 0x09));
             // Outputs after the first are checked too.
             tx.outputs[1].commitment[31] ^= 1;
         },
         "bad output commitment"},
        {"equal outputs", [](PrivateTx& tx) { tx.outputs.push_back(tx.outputs[0]); }, ""},
        {"two equal inputs",
         [](PrivateTx& tx) {
             // Duplicate inputs are allowed, and the input count need not match the nullifier
             // count.
             tx.inputs = {filled(7), filled(7)};
         },
         ""},
        {"three inputs, one nullifier", [](PrivateTx& tx) { tx.inputs.assign(3, filled(7)); }, ""},
        {"anchor, extra and tx hash are not read",
         [](PrivateTx& tx) {
             tx.anchor_root = filled(0xee);
             tx.extra = 42;
             tx.tx_hash = filled(0xdd);
         },
         ""},
    };
    return cases;
}

TEST(ValidateBasic, AppliesRulesInOrderAndReplacesError) {
    for (const RuleCase& c : rule_cases()) {
        PrivateTx tx = well_formed_tx();
        c.change(tx);
        // Stale text shows that every call replaces the error, clearing it on a pass.
        std::string error = "stale text from an earlier call";
        const bool passed = Anon::validate_basic(tx, error);
        EXPECT_EQ(passed, std::string(c.error).empty()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

}  // namespace
}  // namespace kestrune::privacy
