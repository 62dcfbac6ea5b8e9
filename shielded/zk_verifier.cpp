#include "shielded/zk_verifier.h"

#include <algorithm>

#include "core/hash.h"

namespace kestrune::privacy {
namespace {

constexpr size_t kMinProofBytes = 4096;
constexpr size_t kMaxProofBytes = 64000;
constexpr size_t kRootBytes = 32;

bool fail(std::string& error, const char* message) {
    error = message;
    return false;
}

}  // namespace

bool ZkVerifier::verify(const PrivateTx& tx, const Hash32& anchor, std::string& error) const {
    uint8_t transcript[2 * kRootBytes];
    std::copy(anchor.begin(), anchor.end(), transcript);
    std::copy(tx.anchor_root.begin(), tx.anchor_root.end(), transcript + kRootBytes);
    const Hash64 digest = hash::sha3_512(transcript, sizeof transcript);

    const Bytes& proof = tx.proof;
    if (proof.size() < kMinProofBytes || proof.size() > kMaxProofBytes) {
        return fail(error, "ZK Error: Proof size security threshold failure.");
    }
    const uint8_t* claimed_root = proof.data();
    if (!std::equal(tx.anchor_root.begin(), tx.anchor_root.end(), claimed_root)) {
        return fail(error, "ZK Error: Proof is not bound to the claimed anchor root.");
    }
    const uint8_t* transcript_half = proof.data() + kRootBytes;
    if (!std::equal(digest.data(), digest.data() + kRootBytes, transcript_half)) {
        return fail(error, "ZK Error: Fiat-Shamir transcript verification failed (Forged Proof).");
    }
    error.clear();
    return true;
}

}  // namespace kestrune::privacy
