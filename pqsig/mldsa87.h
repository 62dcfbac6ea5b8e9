// ML-DSA-87 as FIPS 204 defines it, with every input explicit: the key-generation
// seed, the signing randomness rnd (all zero for deterministic signing), the
// context string, or a precomputed message representative mu. The node signs
// only through oqs_sig.h; these entry points exist for conformance tests and
// benchmarks. Every function returns false, and writes nothing usable, on bad
// input (a context over 255 bytes, a secret key with s1 or s2 out of range)
// or when the hash library fails; the verifiers return true only for a valid
// signature. Safe to call from any number of threads at once.
#pragma once

#include <cstdint>
#include <span>

#include "pqsig/params.h"

namespace kestrune::pqsig::mldsa87 {

using Seed = std::span<const uint8_t, kSeedBytes>;
using Mu = std::span<const uint8_t, kMuBytes>;
using Bytes = std::span<const uint8_t>;
using PublicKeyIn = std::span<const uint8_t, kPublicKeyBytes>;
using SecretKeyIn = std::span<const uint8_t, kSecretKeyBytes>;
using SignatureIn = std::span<const uint8_t, kSignatureBytes>;
using PublicKeyOut = std::span<uint8_t, kPublicKeyBytes>;
using SecretKeyOut = std::span<uint8_t, kSecretKeyBytes>;
using SignatureOut = std::span<uint8_t, kSignatureBytes>;

// ML-DSA.KeyGen_internal(xi).
bool keypair_from_seed(PublicKeyOut public_key, SecretKeyOut secret_key, Seed xi);

// ML-DSA.Sign(sk, M, ctx) with the given rnd.
bool sign(SignatureOut signature, SecretKeyIn secret_key, Bytes message, Bytes context, Seed rnd);
// ML-DSA.Verify(pk, M, sigma, ctx).
bool verify(PublicKeyIn public_key, Bytes message, Bytes context, SignatureIn signature);

// ML-DSA.Sign_internal and Verify_internal for a given mu = H(tr || M', 64).
bool sign_mu(SignatureOut signature, SecretKeyIn secret_key, Mu mu, Seed rnd);
bool verify_mu(PublicKeyIn public_key, Mu mu, SignatureIn signature);

}  // namespace kestrune::pqsig::mldsa87
