// Every case of the Wycheproof ML-DSA-87 files: key generation from a seed,
// signing (deterministic, hedged, with contexts and with a given mu) and
// verification of valid, modified and malformed signatures, on each path.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pqsig/mldsa87.h"
#include "pqsig/oqs_sig.h"
#include "pqsig/tests/json_reader.h"
#include "pqsig/tests/signature_paths.h"

namespace kestrune::pqsig {
namespace {

using namespace kestrune::testsupport;

using ByteVector = std::vector<uint8_t>;

// load appends a file name to this directory; KESTRUNE_SHARED_DIR must be defined when this file
// is compiled.
const std::string kVectorDir = std::string(KESTRUNE_SHARED_DIR) + "/vectors/ml-dsa-87/";

// Turns each pair of hex digits into one byte, so "0a1" gives {0x0a}: a trailing odd digit is
// dropped and an empty string gives no bytes.
ByteVector from_hex(const std::string& hex) {
    ByteVector out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

ByteVector bytes(const JsonValue& v) { return from_hex(v.text); }

// Reads and parses one vector file; false, with the reason in `why`, when it is missing or malformed.
bool load(const std::string& name, JsonValue& doc, std::string& why) {
    // Binary mode hands the file's bytes to the parser unchanged.
    std::ifstream in(kVectorDir + name, std::ios::binary);
    if (!in) {
        why = "test vectors not found at " + kVectorDir + name;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse_json(text.str(), doc, why);
}

// Declares doc in the test's own scope so the code after it can use it, and skips the test with
// the reason when loading fails.
#define LOAD_OR_SKIP(name, doc) \
    JsonValue doc;              \
    if (std::string why; !load(name, doc, why)) GTEST_SKIP() << why;

struct SignCase {
    ByteVector msg, ctx, mu, rnd, sig;
    bool has_mu = false;
    bool expect_valid = false;
};

SignCase sign_case(const JsonValue& t) {
    SignCase c{bytes(t["msg"]),
               bytes(t["ctx"]),
               bytes(t["mu"]),
               bytes(t["rnd"]),
               bytes(t["sig"]),
               t.has("mu"),
               t["result"].text == "valid"};
    if (c.rnd.empty()) c.rnd.assign(kSeedBytes, 0);  // no rnd: deterministic signing
    return c;
}

// Signs one case with `sk` and checks the outcome against the expected one.
void check_sign_case(const SignCase& c, mldsa87::SecretKeyIn sk, const ByteVector& pk) {
    // A Seed is built from rnd with exactly kSeedBytes, so a shorter rnd must stop the case here.
    ASSERT_EQ(c.rnd.size(), kSeedBytes);
    std::array<uint8_t, kSignatureBytes> sig{};
    const mldsa87::Seed rnd(c.rnd.data(), kSeedBytes);
    const bool signed_ok = c.has_mu ? mldsa87::sign_mu(sig, sk, mldsa87::Mu(c.mu.data(), kMuBytes), rnd)
                                    : mldsa87::sign(sig, sk, c.msg, c.ctx, rnd);
    // Signing must fail exactly when the case is expected invalid, and succeed otherwise.
    ASSERT_EQ(signed_ok, c.expect_valid);
    if (!c.expect_valid) return;
    // With rnd fixed, the signature is compared byte for byte with the one in the file.
    EXPECT_EQ(ByteVector(sig.begin(), sig.end()), c.sig);
    ASSERT_EQ(pk.size(), kPublicKeyBytes);
    const mldsa87::PublicKeyIn public_key(pk.data(), kPublicKeyBytes);
    // The new signature must also verify in the same form it was made: by mu or by message and
    // context.
    EXPECT_TRUE(c.has_mu ? mldsa87::verify_mu(public_key, mldsa87::Mu(c.mu.data(), kMuBytes), sig)
                         : mldsa87::verify(public_key, c.msg, c.ctx, sig));
}

// Runs `check(group, test)` over every test and returns how many there were.
template <class Check>
int for_each_case(const JsonValue& doc, Check check) {
    // Callers compare this count with numberOfTests, so a file that yields fewer cases than it
    // declares fails.
    int count = 0;
    for (const JsonValue& group : doc["testGroups"].items) {
        for (const JsonValue& test : group["tests"].items) {
            // Labels every failure inside check with the case's id and comment.
            SCOPED_TRACE("tcId " + test["tcId"].text + ": " + test["comment"].text);
            check(group, test);
            ++count;
        }
    }
    return count;
}

class Wycheproof : public OnEachSignaturePath {};

TEST_P(Wycheproof, SigningFromSeed) {
    LOAD_OR_SKIP("wycheproof_mldsa_87_sign_seed_test.json", doc);
    const int count = for_each_case(doc, [](const JsonValue& group, const JsonValue& test) {
        const ByteVector seed = bytes(group["privateSeed"]);
        const SignCase c = sign_case(test);
        // A Seed needs exactly kSeedBytes, so a seed of any other size is only checked as an
        // expected failure.
        if (seed.size() != kSeedBytes) {
            EXPECT_FALSE(c.expect_valid) << "a seed of " << seed.size() << " bytes cannot make a key";
            return;
        }
        std::array<uint8_t, kPublicKeyBytes> pk{};
        std::array<uint8_t, kSecretKeyBytes> sk{};
        ASSERT_TRUE(mldsa87::keypair_from_seed(pk, sk, mldsa87::Seed(seed.data(), kSeedBytes)));
        const ByteVector expected_pk = bytes(group["publicKey"]);
        // The derived public key must match the group's, and that key then verifies the
        // signatures.
        EXPECT_EQ(ByteVector(pk.begin(), pk.end()), expected_pk);
        check_sign_case(c, sk, expected_pk);
    });
    EXPECT_EQ(std::to_string(count), doc["numberOfTests"].text);
}

TEST_P(Wycheproof, SigningWithExpandedKey) {
    LOAD_OR_SKIP("wycheproof_mldsa_87_sign_noseed_test.json", doc);
    const int count = for_each_case(doc, [](const JsonValue& group, const JsonValue& test) {
        const ByteVector sk = bytes(group["privateKey"]);
        const SignCase c = sign_case(test);
        // A secret key of the wrong size cannot form a SecretKeyIn, so the case must be expected
        // invalid.
        if (sk.size() != kSecretKeyBytes) {
            EXPECT_FALSE(c.expect_valid) << "a secret key of " << sk.size() << " bytes";
            return;
        }
        check_sign_case(c, mldsa87::SecretKeyIn(sk.data(), kSecretKeyBytes), bytes(group["publicKey"]));
    });
    EXPECT_EQ(std::to_string(count), doc["numberOfTests"].text);
}

TEST_P(Wycheproof, Verification) {
    LOAD_OR_SKIP("wycheproof_mldsa_87_verify_test.json", doc);
    // The liboqs object checks the same vectors; it is freed after the loop.
    OQS_SIG* oqs = OQS_SIG_new("ML-DSA-87");
    ASSERT_NE(oqs, nullptr);
    const int count = for_each_case(doc, [oqs](const JsonValue& group, const JsonValue& test) {
        const ByteVector pk = bytes(group["publicKey"]);
        const ByteVector msg = bytes(test["msg"]), ctx = bytes(test["ctx"]), sig = bytes(test["sig"]);
        const bool expect_valid = test["result"].text == "valid";
        if (pk.size() != kPublicKeyBytes) {
            EXPECT_FALSE(expect_valid) << "a public key of " << pk.size() << " bytes";
            return;
        }
        // The generic interface checks the signature length itself; it signs
        // with the empty context only.
        if (ctx.empty()) {
            const OQS_STATUS status = OQS_SIG_verify(oqs, msg.data(), msg.size(), sig.data(), sig.size(), pk.data());
            EXPECT_EQ(status == OQS_SUCCESS, expect_valid);
        }
        // SignatureIn takes exactly kSignatureBytes, so other lengths are only checked as expected
        // failures.
        if (sig.size() != kSignatureBytes) {
            EXPECT_FALSE(expect_valid) << "a signature of " << sig.size() << " bytes";
            return;
        }
        // Verification must agree with the file's verdict for valid, modified and malformed
        // signatures alike.
        EXPECT_EQ(mldsa87::verify(mldsa87::PublicKeyIn(pk.data(), kPublicKeyBytes), msg, ctx,
                                  mldsa87::SignatureIn(sig.data(), kSignatureBytes)),
                  expect_valid);
    });
    OQS_SIG_free(oqs);
    EXPECT_EQ(std::to_string(count), doc["numberOfTests"].text);
}

// Names each instance after its path, so a failure shows which path produced it.
INSTANTIATE_TEST_SUITE_P(OnEachPath, Wycheproof, kEachSignaturePath, signature_path_name);

}  // namespace
}  // namespace kestrune::pqsig
