/*
 * Checks a proof against an anchor. It hashes anchor then claimed root with SHA3-512, then tests
 * proof size, the root copy in bytes 0..31 and the first 32 digest bytes in bytes 32..63. The
 * first mismatch sets the error and returns false.
 */
#include "shielded/zk_verifier.h"

#include <algorithm>

#include "core/error.h"
#include "core/hash.h"

namespace kestrune::privacy {
namespace {

// The verifier's size window, narrower than the structural rules' one.
constexpr size_t kVerifierMinProofBytes = 4096;
constexpr size_t kVerifierMaxProofBytes = 64000;
constexpr size_t kRootBytes = 32;

}  // namespace

bool ZkVerifier::verify(const PrivateTx& tx, const Hash32& anchor, std::string& error) const {
    uint8_t transcript[2 * kRootBytes];
    std::copy(anchor.begin(), anchor.end(), transcript);
    std::copy(tx.anchor_root.begin(), tx.anchor_root.end(), transcript + kRootBytes);
    // Swapping anchor and claimed root changes the digest, so order matters.
    const Hash64 digest = hash::sha3_512(transcript, sizeof transcript);

    const Bytes& proof = tx.proof;
    if (proof.size() < kVerifierMinProofBytes || proof.size() > kVerifierMaxProofBytes) {
        return fail(error, "ZK Error: Proof size security threshold failure.");
    }
    const uint8_t* claimed_root = proof.data();
    // The size check above ensures at least 4096 bytes, so reading 64 bytes here is in range.
    if (!std::equal(tx.anchor_root.begin(), tx.anchor_root.end(), claimed_root)) {
        return fail(error, "ZK Error: Proof is not bound to the claimed anchor root.");
    }
    const uint8_t* transcript_half = proof.data() + kRootBytes;
    if (!std::equal(digest.data(), digest.data() + kRootBytes, transcript_half)) {
        return fail(error, "ZK Error: Fiat-Shamir transcript verification failed (Forged Proof).");
    }
    // Success clears any earlier message.
    error.clear();
    return true;
}

}  // namespace kestrune::privacy
