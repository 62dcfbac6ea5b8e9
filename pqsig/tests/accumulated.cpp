/*
 * Each round derives a key pair from the next 32 bytes of the seed stream, signs the empty message
 * with an empty context and an all-zero rnd, and then verifies the signature. The public key and
 * the signature are absorbed into the sink in round order. A failing round is counted but still
 * absorbed, so the digest covers every round.
 */
#include "pqsig/tests/accumulated.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "pqsig/mldsa87.h"
#include "testsupport/hex_text.h"

namespace kestrune::testsupport {

void expect_accumulated_digest(int rounds, const char* expected_hex) {
    using namespace pqsig;
    using Ctx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
    int failed_rounds = 0;
    const auto round_count = static_cast<size_t>(rounds);

    // Seeds: 32 bytes at a time from SHAKE128 of the empty string.
    std::vector<uint8_t> seeds(round_count * kSeedBytes);
    Ctx source(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex2(source.get(), EVP_shake128(), nullptr);
    // Nothing is absorbed before finalising, so the seeds are simply the first round_count * 32
    // bytes of SHAKE128 of empty input.
    EVP_DigestFinalXOF(source.get(), seeds.data(), seeds.size());

    Ctx sink(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex2(sink.get(), EVP_shake128(), nullptr);
    std::array<uint8_t, kPublicKeyBytes> pk{};
    std::array<uint8_t, kSecretKeyBytes> sk{};
    std::array<uint8_t, kSignatureBytes> sig{};
    const std::array<uint8_t, kSeedBytes> zero_rnd{};
    for (size_t i = 0; i < round_count; ++i) {
        const mldsa87::Seed seed(seeds.data() + i * kSeedBytes, kSeedBytes);
        bool ok = mldsa87::keypair_from_seed(pk, sk, seed);
        EVP_DigestUpdate(sink.get(), pk.data(), pk.size());
        // If key generation failed, signing is skipped, and the signature absorbed next is
        // whatever the buffer already held.
        ok = ok && mldsa87::sign(sig, sk, {}, {}, zero_rnd);
        EVP_DigestUpdate(sink.get(), sig.data(), sig.size());
        ok = ok && mldsa87::verify(pk, {}, {}, sig);
        if (!ok) ++failed_rounds;
    }

    uint8_t digest[32];
    // 32 bytes, which print as the 64 hex characters that expected_hex holds.
    EVP_DigestFinalXOF(sink.get(), digest, sizeof digest);
    EXPECT_EQ(failed_rounds, 0) << "rounds whose key generation, signing or verification failed";
    EXPECT_EQ(hex_of(digest, sizeof digest), expected_hex);
}

}  // namespace kestrune::testsupport
