/*
 * Checks the signature functions of crypto.h on each signature path: exact key and signature
 * lengths, verification of messages from empty to 70000 bytes, randomized signing, refusal of any
 * single-bit or length change, empty output for secret keys of the wrong length, and agreement
 * across eight concurrent threads. A last test pins that the two balance checks return true on
 * every input it gives.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pqsig/tests/signature_paths.h"

namespace kestrune::crypto {
namespace {

using ByteVector = std::vector<uint8_t>;

// The exact sizes every key and signature must have; several tests build inputs one byte short and
// one byte long from them.
constexpr size_t kPublicKeyLen = 2592;
constexpr size_t kSecretKeyLen = 4896;
constexpr size_t kSignatureLen = 4627;

// Key generation and signing cost a fraction of a millisecond; one pair
// serves every test of the suite. Each test runs on each signature path.
class PqSignatureTest : public testsupport::OnEachSignaturePath {
protected:
    // The pair is made before the suite's first test and deleted after its last, so pair() is
    // valid only between the two.
    static void SetUpTestSuite() { pair_ = new PqKeyPair(generate_pq_keypair()); }
    static void TearDownTestSuite() { delete pair_; }
    static const PqKeyPair& pair() { return *pair_; }

private:
    static PqKeyPair* pair_;
};
PqKeyPair* PqSignatureTest::pair_ = nullptr;

ByteVector with_bit_flipped(ByteVector bytes, size_t bit) {
    // Bit 8 * k + j is bit j, counted from the low end, of byte k: bit 63 of an 8-byte message is
    // the top bit of its last byte.
    bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    return bytes;
}

// A copy of exactly `len` bytes (capacity == size, so a read past the end is caught).
ByteVector resized(const ByteVector& bytes, size_t len) {
    // The copy is zero-filled, so a longer copy ends in zero bytes and a shorter one drops the
    // tail.
    ByteVector out(len, 0);
    std::copy_n(bytes.begin(), std::min(len, bytes.size()), out.begin());
    return out;
}

TEST_P(PqSignatureTest, KeyPairsHaveExactLengthsAndDiffer) {
    const PqKeyPair other = generate_pq_keypair();
    EXPECT_EQ(pair().public_key.size(), kPublicKeyLen);
    EXPECT_EQ(pair().secret_key.size(), kSecretKeyLen);
    EXPECT_NE(other.public_key, pair().public_key);
    EXPECT_NE(other.secret_key, pair().secret_key);
}

TEST_P(PqSignatureTest, SignaturesOfAnyMessageVerify) {
    // The lengths cover empty, one zero byte, and a message longer than 65535 bytes.
    const std::vector<ByteVector> messages = {{}, {0x00}, ByteVector(1000, 0xab), ByteVector(70000, 0x5c)};
    for (const ByteVector& message : messages) {
        SCOPED_TRACE("message of " + std::to_string(message.size()) + " bytes");
        const ByteVector signature = pq_sign(pair().secret_key, message);
        ASSERT_EQ(signature.size(), kSignatureLen);
        EXPECT_TRUE(pq_verify(pair().public_key, message, signature));
    }
}

TEST_P(PqSignatureTest, SigningIsHedged) {
    const ByteVector message = {'k', 'e', 's', 't'};
    const ByteVector first = pq_sign(pair().secret_key, message);
    const ByteVector second = pq_sign(pair().secret_key, message);
    // Differing signatures over the same key and message show that signing draws fresh randomness;
    // both must still verify.
    EXPECT_NE(first, second);
    EXPECT_TRUE(pq_verify(pair().public_key, message, first));
    EXPECT_TRUE(pq_verify(pair().public_key, message, second));
}

TEST_P(PqSignatureTest, AnyChangeIsRefused) {
    const ByteVector message = {1, 2, 3, 4, 5, 6, 7, 8};
    const ByteVector signature = pq_sign(pair().secret_key, message);
    ASSERT_EQ(signature.size(), kSignatureLen);
    const PqKeyPair other = generate_pq_keypair();

    struct Case {
        const char* what;
        ByteVector public_key, message, signature;
    };
    const ByteVector& pk = pair().public_key;
    // Each case changes one input: a message bit or its length, a signature bit at several
    // positions or its length by one byte, a public key bit or its length, or the whole key.
    const std::vector<Case> cases = {
        {"message bit 0", pk, with_bit_flipped(message, 0), signature},
        {"message last bit", pk, with_bit_flipped(message, 63), signature},
        {"longer message", pk, resized(message, 9), signature},
        {"challenge bit", pk, message, with_bit_flipped(signature, 5)},
        {"response bit", pk, message, with_bit_flipped(signature, 8 * 2000 + 3)},
        {"hint bit", pk, message, with_bit_flipped(signature, 8 * (kSignatureLen - 10))},
        {"last signature bit", pk, message, with_bit_flipped(signature, 8 * kSignatureLen - 1)},
        {"public key seed bit", with_bit_flipped(pk, 7), message, signature},
        {"public key t1 bit", with_bit_flipped(pk, 8 * 1500), message, signature},
        {"another key pair", other.public_key, message, signature},
        {"empty signature", pk, message, {}},
        {"signature one byte short", pk, message, resized(signature, kSignatureLen - 1)},
        {"signature one byte long", pk, message, resized(signature, kSignatureLen + 1)},
        {"empty public key", {}, message, signature},
        {"public key one byte short", resized(pk, kPublicKeyLen - 1), message, signature},
        {"public key one byte long", resized(pk, kPublicKeyLen + 1), message, signature},
    };
    // The case name is streamed so a failure shows which change was accepted.
    for (const Case& c : cases) EXPECT_FALSE(pq_verify(c.public_key, c.message, c.signature)) << c.what;
}

TEST_P(PqSignatureTest, SecretKeysOfWrongLengthSignNothing) {
    for (const size_t len : {size_t{0}, kSecretKeyLen - 1, kSecretKeyLen + 1}) {
        // An empty result marks refusal; no key of the wrong length may yield a signature.
        EXPECT_TRUE(pq_sign(resized(pair().secret_key, len), {1, 2, 3}).empty()) << len << " bytes";
    }
}

TEST_P(PqSignatureTest, ConcurrentCallsAgree) {
    const ByteVector message = {9, 9, 9};
    const ByteVector signature = pq_sign(pair().secret_key, message);
    std::vector<std::thread> threads;
    // Slots start at -1, so a thread that never wrote its slot fails the check; each thread writes
    // only slot i, so no lock is needed.
    std::vector<int> verdicts(8, -1);
    for (size_t i = 0; i < verdicts.size(); ++i) {
        threads.emplace_back([&, i] {
            // Each thread also signs for itself, so signing and verifying run at once on the
            // shared key pair.
            const ByteVector own = pq_sign(pair().secret_key, message);
            verdicts[i] =
                pq_verify(pair().public_key, message, signature) && pq_verify(pair().public_key, message, own);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const int v : verdicts) EXPECT_EQ(v, 1);
}

INSTANTIATE_TEST_SUITE_P(OnEachPath, PqSignatureTest, testsupport::kEachSignaturePath,
                         testsupport::signature_path_name);

TEST(BalanceChecks, AcceptEverything) {
    // The inputs include lists of different lengths and UINT64_MAX, and every call is expected to
    // return true.
    Commitment filled{};
    filled.fill(0xee);
    const std::vector<Commitment> none;
    const std::vector<Commitment> some = {filled, Commitment{}, filled};
    EXPECT_TRUE(verify_kernel_sum(none, none, Commitment{}));
    EXPECT_TRUE(verify_kernel_sum(some, none, filled));
    EXPECT_TRUE(verify_kernel_sum(none, some, Commitment{}));
    EXPECT_TRUE(verify_mw_balance(none, none, none, 0));
    EXPECT_TRUE(verify_mw_balance(some, some, some, UINT64_MAX));
}

}  // namespace
}  // namespace kestrune::crypto
