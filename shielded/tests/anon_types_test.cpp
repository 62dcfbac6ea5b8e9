/*
 * Pins the shielded preimage encodings by writing each expected text out by hand and comparing
 * Anon's digest with hash::sha256 over that text, then pinning the hex digest itself, so a change
 * in either the encoding or the hashing fails. In the texts, hex32 gives the 64-character hex of a
 * filled value, as the pinned lengths show. Each list and number case traces one rule of the
 * encoding: item order, the closing "," after every item, full 20-digit numbers and the separators
 * left when lists are empty.
 */
#include "shielded/anon_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/hash.h"
#include "shielded/tests/shielded_fixtures.h"
#include "testsupport/hex_text.h"

namespace kestrune::privacy {
namespace {

using kestrune::testsupport::hex_of;
using testsupport::filled;
using testsupport::hex32;

// The largest uint64_t; its decimal form, 18446744073709551615, is the longest number any preimage
// holds.
constexpr uint64_t kMaxValue = std::numeric_limits<uint64_t>::max();

// The example transaction whose identifier text is written out below.
PrivateTx example_tx() {
    PrivateTx tx;
    tx.chain_id = 1;
    tx.anchor_root = filled(0x0a);
    tx.inputs = {filled(0x01)};
    tx.nullifiers = {filled(0x02)};
    // tx_id hashes the stored commitment as given, so it need not equal note_commitment of this
    // note.
    tx.outputs = {Note{filled(0x00), 7, filled(0x00), filled(0x03)}};
    tx.proof = {0xAB, 0xCD};
    return tx;
}

// Digests pinned with an outside SHA-256 (coreutils sha256sum) over the texts.
TEST(TxId, WorkedExamplesMatchTheirTexts) {
    // An empty transaction still writes its head and separators: 2 characters, 64 zeros of anchor,
    // then "|0|0|0|0||||proof=" for 18 more, 84 in all.
    const std::string empty_text = "0|" + hex32("00") + "|0|0|0|0||||proof=";
    ASSERT_EQ(empty_text.size(), 84u);
    EXPECT_EQ(Anon::tx_id(PrivateTx{}), hash::sha256(empty_text));
    EXPECT_EQ(hex_of(Anon::tx_id(PrivateTx{})), "351fd7d16e62520d0b6024d553bfce5bb74d9815b4c5553a8623689647f4ed96");

    const std::string example_text = "1|" + hex32("0a") + "|1|1|1|0|" + hex32("01") + ",|" + hex32("02") + ",|" +
                                     hex32("00") + ":7:" + hex32("00") + ":" + hex32("03") + ",|proof=abcd";
    // 415 = 75 for the head, 66 for each of the two lists with their closing ",|", 131 for the
    // output without its ",", and 12 for ",|proof=abcd".
    ASSERT_EQ(example_text.size(), 415u);
    EXPECT_EQ(Anon::tx_id(example_tx()), hash::sha256(example_text));
    EXPECT_EQ(hex_of(Anon::tx_id(example_tx())), "706891cc39839506d971f45e4ed03a931b517cf3868c2eff53b471a1e74c9728");
}

// Two of each list, so every item's closing "," (the last one included) and
// the order within each list are pinned.
TEST(TxId, WorkedExampleWithTwoOfEachList) {
    PrivateTx tx;
    tx.chain_id = 5;
    tx.anchor_root = filled(0x0a);
    tx.inputs = {filled(0x01), filled(0x11)};
    tx.nullifiers = {filled(0x02), filled(0x12)};
    tx.outputs = {Note{filled(0x21), 7, filled(0x22), filled(0x23)},
                  Note{filled(0x31), 300, filled(0x32), filled(0x33)}};
    tx.extra = 9;
    tx.proof = {0xab, 0xcd, 0xef};
    const std::string text = "5|" + hex32("0a") + "|2|2|2|9|"          // chain, anchor, counts, extra
                             + hex32("01") + "," + hex32("11") + ",|"  // inputs
                             + hex32("02") + "," + hex32("12") + ",|"  // nullifiers
                             + hex32("21") + ":7:" + hex32("22") + ":" + hex32("23") + ","    // output 0
                             + hex32("31") + ":300:" + hex32("32") + ":" + hex32("33") + ","  // output 1
                             + "|proof=abcdef";
    // 746 = 75 head, 131 per list (two items, two commas, one "|"), 197 and 199 for the outputs
    // (values 7 and 300), and 13 for "|proof=abcdef".
    ASSERT_EQ(text.size(), 746u);
    EXPECT_EQ(Anon::tx_id(tx), hash::sha256(text));
    EXPECT_EQ(hex_of(Anon::tx_id(tx)), "9752a946a71dc83f484ed2894e207e51875af601c49ecb9c05e47879e9003220");
}

TEST(TxId, CountsElementsAndWritesLargeNumbersInFull) {
    PrivateTx tx;
    tx.chain_id = kMaxValue;
    tx.extra = kMaxValue - 1;
    tx.inputs = {filled(0x01), filled(0x02), filled(0x03)};
    tx.outputs = {Note{filled(0xab), kMaxValue, filled(0xcd), filled(0xef)}};
    // The empty nullifier list shows as a count of 0 and the "||" between the inputs and the
    // output.
    const std::string text = "18446744073709551615|" + hex32("00") + "|3|0|1|18446744073709551614|" + hex32("01") +
                             "," + hex32("02") + "," + hex32("03") + ",||" + hex32("ab") +
                             ":18446744073709551615:" + hex32("cd") + ":" + hex32("ef") + ",|proof=";
    EXPECT_EQ(Anon::tx_id(tx), hash::sha256(text));
}

TEST(TxId, EveryHashedFieldMattersButTxHashDoesNot) {
    // Adding a second item to each list makes the reorderings below possible.
    PrivateTx base = example_tx();
    base.inputs.push_back(filled(0x11));
    base.nullifiers.push_back(filled(0x12));
    base.outputs.push_back(Note{filled(0x13), 9, filled(0x14), filled(0x15)});
    const Hash32 base_id = Anon::tx_id(base);

    const std::vector<std::pair<const char*, std::function<void(PrivateTx&)>>> changes = {
        {"inputs reordered", [](PrivateTx& tx) { std::swap(tx.inputs[0], tx.inputs[1]); }},
        {"nullifiers reordered", [](PrivateTx& tx) { std::swap(tx.nullifiers[0], tx.nullifiers[1]); }},
        {"outputs reordered", [](PrivateTx& tx) { std::swap(tx.outputs[0], tx.outputs[1]); }},
        {"extra", [](PrivateTx& tx) { tx.extra = 1; }},
        {"proof byte appended", [](PrivateTx& tx) { tx.proof.push_back(0x00); }},
        {"output commitment", [](PrivateTx& tx) { tx.outputs[1].commitment[31] ^= 1; }},
        {"anchor root", [](PrivateTx& tx) { tx.anchor_root[0] ^= 1; }},
        {"chain id", [](PrivateTx& tx) { tx.chain_id = 2; }},
    };
    for (const auto& [name, change] : changes) {
        PrivateTx changed = base;
        change(changed);
        EXPECT_NE(Anon::tx_id(changed), base_id) << name;
    }

    PrivateTx other_hash = base;
    other_hash.tx_hash = filled(0x99);
    // A different tx_hash leaves the identifier unchanged, since it is never written into the
    // text.
    EXPECT_EQ(Anon::tx_id(other_hash), base_id);
}

TEST(NoteCommitment, HashesOwnerValueAndRandomnessText) {
    struct Case {
        uint8_t owner;
        uint64_t value;
        uint8_t randomness;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0x00, 7, 0x00, hex32("00") + "|7|" + hex32("00")},
        {0x00, 5, 0xff, hex32("00") + "|5|" + hex32("ff")},
        {0xab, 0, 0x01, hex32("ab") + "|0|" + hex32("01")},
        {0x00, kMaxValue, 0x00, hex32("00") + "|18446744073709551615|" + hex32("00")},
    };
    for (const Case& c : cases) {
        const Note note{filled(c.owner), c.value, filled(c.randomness), filled(0x77)};
        EXPECT_EQ(Anon::note_commitment(note), hash::sha256(c.text)) << c.text;
    }
    // 131 = 64 owner characters, "|7|" and 64 randomness characters.
    EXPECT_EQ(cases[0].text.size(), 131u);
    EXPECT_EQ(hex_of(Anon::note_commitment(Note{filled(0x00), 7, filled(0x00), {}})),
              "ea5d0eaa4acaef2bb9670af9caa6984cdc79d43b93a715f3e60b9f9fb0f081db");
    EXPECT_EQ(hex_of(Anon::note_commitment(Note{filled(0x00), 5, filled(0xff), {}})),
              "358b87181f5657d17c7e4be23ca412586761642c67d7125b1a758273a98470eb");
}

TEST(NoteCommitment, IgnoresTheNotesOwnCommitment) {
    const Note note{filled(0x01), 3, filled(0x02), filled(0x03)};
    Note other = note;
    other.commitment = filled(0x04);
    EXPECT_EQ(Anon::note_commitment(other), Anon::note_commitment(note));
}

TEST(DeriveFromSeed, EmptySeedGivesPinnedKeys) {
    const AnonKeys keys = Anon::derive_from_seed("");
    // An empty seed leaves the tag alone as the sk preimage.
    EXPECT_EQ(keys.sk, hash::sha256("sk_v1_mainnet|"));
    EXPECT_EQ(hex_of(keys.sk), "7c2ce4c4e89706d4e9b8424436b58164e5b7158acc5e2afca50ecd6ab4841f56");
    EXPECT_EQ(hex_of(keys.pk), "12a026b4f96aa8a6ed8a6a5cd301603f3771da6e7c475ed9343852fa6e3e02d4");
}

TEST(DeriveFromSeed, TakesSeedBytesAsTheyAre) {
    // The two seeds differ only in their third byte and carry a NUL and 0xff, so the keys must
    // come from every byte, not from a C-string prefix.
    const std::string seed_b("a\0b\xff", 4);
    const std::string seed_c("a\0c\xff", 4);
    const AnonKeys b = Anon::derive_from_seed(seed_b);
    EXPECT_EQ(b.sk, hash::sha256("sk_v1_mainnet|" + seed_b));
    EXPECT_EQ(b.pk, hash::sha256("pk_v1_mainnet|" + hash::hash_hex(b.sk)));
    EXPECT_NE(Anon::derive_from_seed(seed_c).sk, b.sk);
    EXPECT_NE(Anon::derive_from_seed(seed_c).pk, b.pk);
    EXPECT_EQ(Anon::derive_from_seed(seed_b).pk, b.pk);
}

TEST(Nullifier, SpendingKeyComesFirst) {
    const Hash32 sk = filled(0x5a);
    const Hash32 ref = filled(0xa5);
    EXPECT_EQ(Anon::nullifier(sk, ref), hash::sha256("nf_v1_mainnet|" + hex32("5a") + "|" + hex32("a5")));
    // Swapping the arguments changes the result, so the order of spending key and note reference
    // matters.
    EXPECT_NE(Anon::nullifier(ref, sk), Anon::nullifier(sk, ref));
    EXPECT_EQ(hex_of(Anon::nullifier(filled(0), filled(0))),
              "4842db4e04e69163a271e36fa181cfe08d97b2815b05fee69acdac2674952e0d");
}

}  // namespace
}  // namespace kestrune::privacy
