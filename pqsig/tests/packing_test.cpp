// The byte encodings give back what they were given at the extremes of every
// field width and refuse secret keys whose s1 or s2 fields are out of range,
// alike on every path. (The conformance suites pin the bytes.)
#include "pqsig/packing.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "pqsig/tests/path_twins.h"

namespace kestrune::pqsig {
namespace {

using testsupport::expect_paths_agree;

// Coefficients running through [lowest, highest], both ends included.
template <size_t M>
void fill_range(std::array<Poly, M>& v, int32_t lowest, int32_t highest, uint32_t step) {
    // i keeps counting across all M polynomials, so coefficient k of the whole vector is lowest +
    // (k * step) mod (highest - lowest + 1). For t1 with step 7 this gives 0, 7, 14 and so on. The
    // width is computed unsigned, which needs highest >= lowest.
    uint32_t i = 0;
    for (Poly& p : v) {
        for (int32_t& x : p)
            x = lowest + static_cast<int32_t>((i++ * step) % static_cast<uint32_t>(highest - lowest + 1));
    }
    // The steps need not land on either end, so the first coefficient is forced to lowest and the
    // last to highest, putting both extremes into every encoding.
    v[0][0] = lowest;
    v[M - 1][kN - 1] = highest;
}

// Each encoding below is made and read back on every path, which must agree.
TEST(Packing, KeysAndSignaturesRoundTripAtTheFieldExtremes) {
    PublicKeyParts pk{};
    pk.rho.fill(0xa5);
    fill_range(pk.t1, 0, (1 << 10) - 1, 7);
    // The portable bytes are returned and fed to the decode below, which must also agree on every
    // path.
    const auto pk_bytes = expect_paths_agree([&] {
        std::vector<uint8_t> bytes(kPublicKeyBytes);
        encode_public_key(std::span<uint8_t, kPublicKeyBytes>(bytes), pk);
        return bytes;
    });
    const auto [rho, t1] = expect_paths_agree([&] {
        PublicKeyParts back{};
        decode_public_key(back, PublicKeyBytes(pk_bytes));
        return std::make_pair(back.rho, back.t1);
    });
    EXPECT_EQ(rho, pk.rho);
    EXPECT_EQ(t1, pk.t1);

    SecretKeyParts sk{};
    sk.rho.fill(1);
    sk.key.fill(2);
    sk.tr.fill(3);
    fill_range(sk.s1, -kEta, kEta, 3);
    fill_range(sk.s2, -kEta, kEta, 1);
    fill_range(sk.t0, -(1 << (kD - 1)) + 1, 1 << (kD - 1), 1237);
    const auto sk_bytes = expect_paths_agree([&] {
        std::vector<uint8_t> bytes(kSecretKeyBytes);
        encode_secret_key(std::span<uint8_t, kSecretKeyBytes>(bytes), sk);
        return bytes;
    });
    const auto [s1, s2, t0, tr] = expect_paths_agree([&] {
        SecretKeyParts back{};
        EXPECT_TRUE(decode_secret_key(back, SecretKeyBytes(sk_bytes)));
        return std::make_tuple(back.s1, back.s2, back.t0, back.tr);
    });
    EXPECT_EQ(s1, sk.s1);
    EXPECT_EQ(s2, sk.s2);
    EXPECT_EQ(t0, sk.t0);
    EXPECT_EQ(tr, sk.tr);

    SignatureParts sig{};
    sig.c_tilde.fill(9);
    fill_range(sig.z, -kGamma1 + 1, kGamma1, 40503);
    // Sets exactly kOmega hint bits. i % kK picks the polynomial and (i * 37) % kN the position;
    // 37 is odd and kOmega is below kN, so no bit is set twice.
    for (size_t i = 0; i < kOmega; ++i) sig.h[i % kK][(i * 37) % kN] = 1;
    const auto sig_bytes = expect_paths_agree([&] {
        std::vector<uint8_t> bytes(kSignatureBytes);
        encode_signature(std::span<uint8_t, kSignatureBytes>(bytes), sig);
        return bytes;
    });
    const auto [z, h] = expect_paths_agree([&] {
        SignatureParts out{};
        EXPECT_TRUE(decode_signature(out, SignatureBytes(sig_bytes)));
        return std::make_pair(out.z, out.h);
    });
    EXPECT_EQ(z, sig.z);
    EXPECT_EQ(h, sig.h);
}

TEST(Packing, SecretKeyWithAnEtaFieldOutOfRangeIsRefused) {
    SecretKeyParts sk{};
    std::vector<uint8_t> good(kSecretKeyBytes);
    encode_secret_key(std::span<uint8_t, kSecretKeyBytes>(good), sk);
    // Offset of the packed s1: just past the two seed-sized fields and tr.
    constexpr size_t kEtaStart = 2 * kSeedBytes + kTrBytes;
    // Fields 5, 6 and 7 in the first coefficient of s1, the last of s1, and
    // the last of s2 (3 bits each, 8 to three bytes).
    for (const uint32_t field : {5u, 6u, 7u}) {
        // Indices count through s1 and then s2. 0 and kN - 1 are the first and last coefficients
        // of s1's first polynomial, and (kL + kK) * kN - 1 is the last coefficient of s2.
        for (const size_t coefficient : {size_t{0}, kN - 1, (kL + kK) * kN - 1}) {
            std::vector<uint8_t> bad = good;
            const size_t bit = 3 * coefficient;
            // A 3-bit field can straddle two bytes, so two bytes are handled as one 16-bit word.
            // Coefficient 255 starts at bit 765, which is byte 95 at shift 5, so it fills bits 5
            // to 7 of that byte; a shift of 6 or 7 would spill into the next byte. The upper byte
            // is written back unchanged where the field does not reach it.
            uint32_t word = uint32_t{bad[kEtaStart + bit / 8]} | (uint32_t{bad[kEtaStart + bit / 8 + 1]} << 8);
            word = (word & ~(7u << (bit % 8))) | (field << (bit % 8));
            bad[kEtaStart + bit / 8] = static_cast<uint8_t>(word);
            bad[kEtaStart + bit / 8 + 1] = static_cast<uint8_t>(word >> 8);
            const bool accepted = expect_paths_agree([&] {
                SecretKeyParts out{};
                return decode_secret_key(out, SecretKeyBytes(bad));
            });
            // Valid fields hold kEta minus a coefficient, from 0 to 2 * kEta, so each of 5, 6 and
            // 7 must make decoding fail on every path.
            EXPECT_FALSE(accepted) << "field " << field << " at " << coefficient;
        }
    }
}

TEST(Packing, MaskFieldsReadAlikeOnBothPaths) {
    std::mt19937 rng(11);
    // -1 means random bytes; 0x00 and 0xff give every field its lowest and its highest 20-bit
    // value.
    for (const int fill : {-1, 0x00, 0xff}) {
        std::array<uint8_t, kZPolyBytes> bytes{};
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(fill < 0 ? rng() : static_cast<uint32_t>(fill));
        const Poly z = expect_paths_agree([&] {
            Poly out{};
            unpack_z(out, bytes);
            return out;
        });
        for (size_t i = 0; i < kN; ++i) {
            const size_t bit = 20 * i;
            uint32_t field = 0;
            // Field i starts at bit 20 * i and spans at most three bytes: i = 1 starts at bit 20,
            // which is byte 2 at shift 4. The decode must equal kGamma1 minus the field, so
            // all-zero bytes give kGamma1 everywhere.
            for (size_t b = 0; b < 3; ++b) field |= uint32_t{bytes[bit / 8 + b]} << (8 * b);
            ASSERT_EQ(z[i], kGamma1 - static_cast<int32_t>((field >> (bit % 8)) & 0xfffff)) << i;
        }
    }
}

}  // namespace
}  // namespace kestrune::pqsig
