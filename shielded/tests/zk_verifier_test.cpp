/*
 * Tests ZkVerifier::verify with proofs that proven_tx builds to match the check: a claimed root in
 * bytes 0..31 and half of a SHA3-512 digest in bytes 32..63. The cases pin that digest to a fixed
 * value, probe both edges of the size window, flip each bound byte, and show that the first
 * failing check picks the error. They also show that later proof bytes, the other transaction
 * fields and circuit_id do not affect the result.
 */
#include "shielded/zk_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/hash.h"
#include "shielded/tests/shielded_fixtures.h"

namespace kestrune::privacy {
namespace {

using testsupport::filled;

constexpr char kSizeError[] = "ZK Error: Proof size security threshold failure.";
constexpr char kAnchorError[] = "ZK Error: Proof is not bound to the claimed anchor root.";
constexpr char kTranscriptError[] = "ZK Error: Fiat-Shamir transcript verification failed (Forged Proof).";

// A transaction claiming `claimed` whose proof of `size` bytes is built for `anchor`.
PrivateTx proven_tx(const Hash32& anchor, const Hash32& claimed, size_t size) {
    uint8_t transcript[64];
    // Anchor first, then claimed root; swapping them gives another digest, as the first test
    // shows.
    std::copy(anchor.begin(), anchor.end(), transcript);
    std::copy(claimed.begin(), claimed.end(), transcript + 32);
    const Hash64 digest = hash::sha3_512(transcript, sizeof transcript);

    PrivateTx tx;
    tx.anchor_root = claimed;
    // Size must be at least 64 so that both copies below fit; the 0x5c filler beyond them is never
    // read.
    tx.proof.assign(size, 0x5c);
    std::copy(claimed.begin(), claimed.end(), tx.proof.begin());
    std::copy(digest.begin(), digest.begin() + 32, tx.proof.begin() + 32);
    return tx;
}

class ZkVerifierTest : public ::testing::Test {
protected:
    // Runs verify with a stale message and returns what it left in `error`.
    std::string verify(const PrivateTx& tx, const Hash32& against, bool expect_pass) const {
        std::string error = "stale text";
        EXPECT_EQ(verifier.verify(tx, against, error), expect_pass) << error;
        return error;
    }

    // Only the fixture's verifier; a later test uses a different circuit id.
    ZkVerifier verifier{filled(0x42)};
    Hash32 anchor = filled(0x11);
    Hash32 claimed = filled(0x22);
};

TEST_F(ZkVerifierTest, TranscriptIsFirstHalfOfSha3OfAnchorThenClaimedRoot) {
    // First half of SHA3-512(0x11 x 32 || 0x22 x 32), from an outside SHA3 implementation.
    const PrivateTx tx = proven_tx(anchor, claimed, 4096);
    EXPECT_EQ(hash::to_hex(tx.proof.data() + 32, 32),
              "477b79beee97a887d112fb7082edaf0cf519a3a1244b96345e11e8f9586f2b02");
    EXPECT_EQ(verify(tx, anchor, true), "");

    // The same roots hashed the other way round are a forgery.
    const PrivateTx swapped = proven_tx(claimed, anchor, 4096);
    PrivateTx forged = tx;
    // Splice the swapped-order digest into an otherwise valid proof.
    std::copy(swapped.proof.begin() + 32, swapped.proof.begin() + 64, forged.proof.begin() + 32);
    EXPECT_EQ(verify(forged, anchor, false), kTranscriptError);
}

TEST_F(ZkVerifierTest, SizeWindowIsInclusive) {
    struct Case {
        size_t size;
        bool passes;
    };
    for (const Case c : {Case{0, false}, Case{64, false}, Case{4095, false}, Case{4096, true}, Case{64000, true},
                         Case{64001, false}}) {
        // Build with at least 64 bytes so proven_tx's copies fit, then cut to the tested size; 0
        // and 64 fail on size alone.
        PrivateTx tx = proven_tx(anchor, claimed, std::max<size_t>(c.size, 64));
        tx.proof.resize(c.size);
        EXPECT_EQ(verify(tx, anchor, c.passes), c.passes ? "" : kSizeError) << c.size;
    }
}

TEST_F(ZkVerifierTest, EveryBoundByteIsChecked) {
    const PrivateTx good = proven_tx(anchor, claimed, 4096);
    for (size_t i = 0; i < 64; ++i) {
        PrivateTx tx = good;
        tx.proof[i] ^= 0x01;
        // A flip in bytes 0..31 breaks the root binding, and one in 32..63 breaks the transcript.
        EXPECT_EQ(verify(tx, anchor, false), i < 32 ? kAnchorError : kTranscriptError) << "byte " << i;
    }
}

TEST_F(ZkVerifierTest, FirstFailingTestDecides) {
    PrivateTx short_and_unbound = proven_tx(anchor, claimed, 4095);
    // Both wrong size and a broken binding: the size error wins.
    short_and_unbound.proof[0] ^= 1;
    EXPECT_EQ(verify(short_and_unbound, anchor, false), kSizeError);

    PrivateTx unbound_and_forged = proven_tx(anchor, claimed, 4096);
    unbound_and_forged.proof[0] ^= 1;
    // Byte 40 lies in the transcript half; the binding error wins.
    unbound_and_forged.proof[40] ^= 1;
    EXPECT_EQ(verify(unbound_and_forged, anchor, false), kAnchorError);

    // A proof built for another anchor is bound to its claimed root but forged here.
    EXPECT_EQ(verify(proven_tx(filled(0x33), claimed, 4096), anchor, false), kTranscriptError);
}

TEST_F(ZkVerifierTest, ReadsOnlyRootAndFirst64ProofBytes) {
    PrivateTx tx = proven_tx(anchor, claimed, 64000);
    // Later bytes are overwritten and the proof cut to 5000, which is still inside the window.
    std::fill(tx.proof.begin() + 64, tx.proof.end(), 0xff);
    tx.proof.resize(5000);
    tx.chain_id = 0;
    tx.extra = 9;
    // Fields that validate_basic would reject do not matter to verify.
    tx.nullifiers = {filled(1), filled(1)};
    tx.tx_hash = filled(0xde);
    EXPECT_EQ(verify(tx, anchor, true), "");

    // A claimed root equal to the anchor is no special case either way.
    EXPECT_EQ(verify(proven_tx(anchor, anchor, 4096), anchor, true), "");
}

TEST_F(ZkVerifierTest, CircuitIdTakesNoPart) {
    // A different circuit id accepts and rejects exactly as the fixture's does.
    const ZkVerifier other{filled(0x00)};
    const PrivateTx good = proven_tx(anchor, claimed, 4096);
    PrivateTx forged = good;
    forged.proof[63] ^= 1;
    std::string error;
    EXPECT_TRUE(other.verify(good, anchor, error));
    EXPECT_FALSE(other.verify(forged, anchor, error));
    EXPECT_EQ(error, kTranscriptError);
}

}  // namespace
}  // namespace kestrune::privacy
