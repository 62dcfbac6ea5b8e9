// ML-DSA-87 parameters and encoded sizes (pure ML-DSA at security category 5).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::pqsig {

inline constexpr int32_t kQ = 8380417;  // the prime modulus 2^23 - 2^13 + 1
inline constexpr size_t kN = 256;       // coefficients per polynomial
inline constexpr int kD = 13;           // bits dropped from t
inline constexpr size_t kK = 8;         // rows of A
inline constexpr size_t kL = 7;         // columns of A
inline constexpr int32_t kEta = 2;
inline constexpr int32_t kTau = 60;
inline constexpr int32_t kBeta = kTau * kEta;
inline constexpr int32_t kGamma1 = 1 << 19;
inline constexpr int32_t kGamma2 = (kQ - 1) / 32;
inline constexpr size_t kOmega = 75;

inline constexpr size_t kSeedBytes = 32;      // xi, rho, K and rnd
inline constexpr size_t kRhoPrimeBytes = 64;  // rho' and rho''
inline constexpr size_t kTrBytes = 64;        // tr = H(pk)
inline constexpr size_t kMuBytes = 64;        // the message representative
inline constexpr size_t kCTildeBytes = 64;    // lambda / 4
inline constexpr size_t kMaxContextBytes = 255;

// Packed sizes of one polynomial.
inline constexpr size_t kT1PolyBytes = kN * 10 / 8;  // t1 coefficients are 10 bits
inline constexpr size_t kT0PolyBytes = kN * 13 / 8;  // t0 coefficients are 13 bits
inline constexpr size_t kEtaPolyBytes = kN * 3 / 8;  // s1, s2 coefficients are 3 bits
inline constexpr size_t kZPolyBytes = kN * 20 / 8;   // z coefficients are 20 bits
inline constexpr size_t kW1PolyBytes = kN * 4 / 8;   // w1 coefficients are 4 bits

inline constexpr size_t kPublicKeyBytes = kSeedBytes + kK * kT1PolyBytes;
inline constexpr size_t kSecretKeyBytes = 2 * kSeedBytes + kTrBytes + (kL + kK) * kEtaPolyBytes + kK * kT0PolyBytes;
inline constexpr size_t kSignatureBytes = kCTildeBytes + kL * kZPolyBytes + kOmega + kK;

static_assert(kPublicKeyBytes == 2592);
static_assert(kSecretKeyBytes == 4896);
static_assert(kSignatureBytes == 4627);

}  // namespace kestrune::pqsig
