// Nothing derived from a secret stays in memory once a call returns: after
// key generation and after hedged and deterministic signing, on each path, the
// stack the call ran on and the heap hold none of the seed, K, rho', rnd,
// rho'', the encoded or decoded s1, s2 and t0, their transforms, or the
// accepted attempt's mask y in either of its forms.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <iostream>
#include <random>
#include <vector>

#include "pqsig/mldsa87.h"
#include "pqsig/packing.h"
#include "pqsig/poly.h"
#include "pqsig/sampling.h"
#include "pqsig/shake.h"
#include "pqsig/tests/residue_scan.h"
#include "pqsig/tests/signature_paths.h"

namespace kestrune::pqsig {
namespace {

using testsupport::ResidueScan;

// Windows of 16 bytes for forms with at least 3 bits in every byte; 64 for
// the coefficients of s1 and s2 as words (2.3 bits in every four bytes).
constexpr size_t kWindow = 16;
constexpr size_t kWideWindow = 64;
// What the wipe's own call to the C library may leave below the wiped area.
constexpr size_t kWipeFrameBytes = 2048;

template <class T>
std::span<const uint8_t> bytes_of(const T& value) {
    return {reinterpret_cast<const uint8_t*>(&value), sizeof value};
}

void add_words(ResidueScan& scan, const std::string& name, const auto& polys, size_t window = kWindow) {
    scan.add(name, bytes_of(polys), window, 4);
}

// y as its stream bytes: gamma1 - y in 20 bits, little-endian.
std::vector<uint8_t> packed_mask(const PolyVecL& y) {
    std::vector<uint8_t> out;
    out.reserve(kL * kZPolyBytes);  // no copy left behind in a freed block
    for (const Poly& p : y) {
        uint64_t bits = 0;
        int held = 0;
        for (const int32_t x : p) {
            bits |= static_cast<uint64_t>(kGamma1 - x) << held;
            for (held += 20; held >= 8; held -= 8, bits >>= 8) out.push_back(static_cast<uint8_t>(bits));
        }
    }
    return out;
}

// Random-looking bytes: a regular pattern would also match other tests' data.
void fill_random(std::span<uint8_t> out, uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
}

struct Key {
    std::array<uint8_t, kSeedBytes> seed{};
    std::array<uint8_t, kPublicKeyBytes> pk{};
    std::array<uint8_t, kSecretKeyBytes> sk{};
    Key() { fill_random(seed, 0x26); }
};

// What key generation derives: the seed, rho' || K, and the secret key's
// content in every form signing also holds.
void add_key_secrets(ResidueScan& scan, const Key& key) {
    scan.add("seed", key.seed, kWindow, 1);
    Shake shake;
    std::array<uint8_t, 2 * kSeedBytes + kRhoPrimeBytes> expanded{};
    const uint8_t dimensions[2] = {static_cast<uint8_t>(kK), static_cast<uint8_t>(kL)};
    shake.digest(ShakeVariant::k256, expanded, {key.seed, dimensions});
    scan.add("rho' || K", std::span<const uint8_t>(expanded).subspan(kSeedBytes), kWindow, 1);
    scan.add("K", std::span<const uint8_t>(key.sk).subspan(kSeedBytes, kSeedBytes), kWindow, 1);
    scan.add("encoded s1, s2, t0", std::span<const uint8_t>(key.sk).subspan(2 * kSeedBytes + kTrBytes), kWindow, 1);

    SecretKeyParts parts;
    ASSERT_TRUE(decode_secret_key(parts, key.sk));
    add_words(scan, "s1", parts.s1, kWideWindow);
    add_words(scan, "s2", parts.s2, kWideWindow);
    add_words(scan, "t0", parts.t0);
    ntt(parts.s1);
    ntt(parts.s2);
    ntt(parts.t0);
    add_words(scan, "s1^", parts.s1);
    add_words(scan, "s2^", parts.s2);
    add_words(scan, "t0^", parts.t0);
    explicit_bzero(&parts, sizeof parts);
    explicit_bzero(expanded.data(), expanded.size());
}

// The accepted attempt's rho'' and mask y = z - c s1, from the signature.
void add_signing_secrets(ResidueScan& scan, const Key& key, const std::array<uint8_t, kSignatureBytes>& signature,
                         std::span<const uint8_t> message, std::span<const uint8_t, kSeedBytes> rnd) {
    SecretKeyParts parts;
    SignatureParts sig;
    ASSERT_TRUE(decode_secret_key(parts, key.sk));
    ASSERT_TRUE(decode_signature(sig, signature));
    Shake shake;
    std::array<uint8_t, kTrBytes> tr{};
    shake.digest(ShakeVariant::k256, tr, {key.pk});
    const uint8_t prefix[2] = {0, 0};  // pure signing, empty context
    std::array<uint8_t, kMuBytes> mu{};
    shake.digest(ShakeVariant::k256, mu, {tr, prefix, message});
    std::array<uint8_t, kRhoPrimeBytes> rho_second{};
    shake.digest(ShakeVariant::k256, rho_second, {parts.key, rnd, mu});
    scan.add("rho''", rho_second, kWindow, 1);

    Poly c_hat;
    sample_in_ball(shake, c_hat, sig.c_tilde);
    ntt(c_hat);
    ntt(parts.s1);
    PolyVecL y;
    for (size_t j = 0; j < kL; ++j) {
        Poly product;
        pointwise_montgomery(product, c_hat, parts.s1[j]);
        inv_ntt_to_mont(product);
        reduce32(product);
        subtract(y[j], sig.z[j], product);
    }
    add_words(scan, "y", y);
    std::vector<uint8_t> packed = packed_mask(y);
    scan.add("y as stream bytes", packed, kWindow, 1);
    explicit_bzero(packed.data(), packed.size());
    explicit_bzero(&y, sizeof y);
    explicit_bzero(&parts, sizeof parts);
    explicit_bzero(rho_second.data(), rho_second.size());
}

class Residue : public testsupport::OnEachSignaturePath {};

TEST_P(Residue, NoneAfterKeyGeneration) {
    // Generation is deterministic, so a first run tells the secrets a second leaves.
    Key key;
    ASSERT_TRUE(mldsa87::keypair_from_seed(key.pk, key.sk, key.seed));
    ResidueScan secrets;
    add_key_secrets(secrets, key);
    bool ok = false;
    const auto found = secrets.after([&] { ok = mldsa87::keypair_from_seed(key.pk, key.sk, key.seed); });
    ASSERT_TRUE(ok);
    std::cout << "keypair: " << found.summary() << "\n";
    EXPECT_TRUE(found.bytes_by_secret.empty()) << found.summary();
    EXPECT_LE(found.below_deepest_wipe, kWipeFrameBytes) << "a callee ran below the wiped stack";
}

TEST_P(Residue, NoneAfterSigning) {
    Key key;
    ASSERT_TRUE(mldsa87::keypair_from_seed(key.pk, key.sk, key.seed));
    const std::array<uint8_t, 33> message{0x5a, 1, 2, 3};
    struct Case {
        const char* name;
        std::array<uint8_t, kSeedBytes> rnd;
    };
    std::array<uint8_t, kSeedBytes> random{};
    fill_random(random, 0x91);
    const Case cases[] = {{"deterministic", {}}, {"hedged", random}};
    for (const Case& c : cases) {
        std::array<uint8_t, kSignatureBytes> signature{};
        ASSERT_TRUE(mldsa87::sign(signature, key.sk, message, {}, c.rnd));
        ResidueScan secrets;
        add_key_secrets(secrets, key);
        add_signing_secrets(secrets, key, signature, message, c.rnd);
        if (c.rnd != cases[0].rnd) secrets.add("rnd", c.rnd, kWindow, 1);
        bool ok = false;
        const auto found = secrets.after([&] { ok = mldsa87::sign(signature, key.sk, message, {}, c.rnd); });
        ASSERT_TRUE(ok);
        std::cout << c.name << " sign: " << found.summary() << "\n";
        EXPECT_TRUE(found.bytes_by_secret.empty()) << c.name << ": " << found.summary();
        EXPECT_LE(found.below_deepest_wipe, kWipeFrameBytes) << c.name << ": a callee ran below the wiped stack";
    }
}

INSTANTIATE_TEST_SUITE_P(OnEachPath, Residue, testsupport::kEachSignaturePath, testsupport::signature_path_name);

}  // namespace
}  // namespace kestrune::pqsig
