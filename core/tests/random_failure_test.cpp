// Key generation and signing with the random generator failing: no key pair
// and no signature may come from randomness that was never drawn.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/tests/openssl_stand_in.h"

namespace kestrune::crypto {
namespace {

using kestrune::testsupport::FailingOpenSslCall;
using kestrune::testsupport::OpenSslCall;

const std::vector<uint8_t> kMessage = {'k', 'e', 's', 't'};

TEST(RandomFailure, KeyGenerationThrows) {
    const FailingOpenSslCall no_randomness(OpenSslCall::rand_bytes);
    try {
        generate_pq_keypair();
        FAIL() << "a key pair was made without randomness";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "OQS: Keypair generation failed");
    }
}

TEST(RandomFailure, SigningReturnsNoSignature) {
    const PqKeyPair pair = generate_pq_keypair();
    {
        const FailingOpenSslCall no_randomness(OpenSslCall::rand_bytes);
        EXPECT_TRUE(pq_sign(pair.secret_key, kMessage).empty());
    }
    // With the generator back, the same key signs and the signature verifies.
    const std::vector<uint8_t> signature = pq_sign(pair.secret_key, kMessage);
    ASSERT_FALSE(signature.empty());
    EXPECT_TRUE(pq_verify(pair.public_key, kMessage, signature));
}

}  // namespace
}  // namespace kestrune::crypto
