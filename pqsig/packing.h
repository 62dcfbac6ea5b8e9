// The byte encodings of ML-DSA-87: public key, secret key, signature, w1 and
// the 20-bit form of z that ExpandMask also reads. Packing and unpacking
// never branch on coefficient values; decoders of outside input validate it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "pqsig/poly.h"

namespace kestrune::pqsig {

using PublicKeyBytes = std::span<const uint8_t, kPublicKeyBytes>;
using SecretKeyBytes = std::span<const uint8_t, kSecretKeyBytes>;
using SignatureBytes = std::span<const uint8_t, kSignatureBytes>;

struct PublicKeyParts {
    std::array<uint8_t, kSeedBytes> rho;
    PolyVecK t1;  // in [0, 2^10)
};

struct SecretKeyParts {
    std::array<uint8_t, kSeedBytes> rho;
    std::array<uint8_t, kSeedBytes> key;
    std::array<uint8_t, kTrBytes> tr;
    PolyVecL s1;  // in [-eta, eta]
    PolyVecK s2;  // in [-eta, eta]
    PolyVecK t0;  // in (-2^12, 2^12]
};

struct SignatureParts {
    std::array<uint8_t, kCTildeBytes> c_tilde;
    PolyVecL z;  // in (-gamma1, gamma1]
    PolyVecK h;  // hint bits, 0 or 1
};

void encode_public_key(std::span<uint8_t, kPublicKeyBytes> out, const PublicKeyParts& pk);
void decode_public_key(PublicKeyParts& pk, PublicKeyBytes in);

void encode_secret_key(std::span<uint8_t, kSecretKeyBytes> out, const SecretKeyParts& sk);
// False when a coefficient of s1 or s2 lies outside [-eta, eta]; the verdict
// is the only thing that depends on the key's content.
bool decode_secret_key(SecretKeyParts& sk, SecretKeyBytes in);

// The hint must hold at most omega ones.
void encode_signature(std::span<uint8_t, kSignatureBytes> out, const SignatureParts& sig);
// False for a malformed hint: positions not strictly increasing within a
// polynomial, counts decreasing or above omega, or non-zero padding.
bool decode_signature(SignatureParts& sig, SignatureBytes in);

// w1 (coefficients in [0, 16)) as 4-bit values, 128 bytes per polynomial.
void encode_w1(std::span<uint8_t, kK * kW1PolyBytes> out, const PolyVecK& w1);

// gamma1 - (20-bit value) for each coefficient.
void unpack_z(Poly& z, std::span<const uint8_t, kZPolyBytes> in);

}  // namespace kestrune::pqsig
