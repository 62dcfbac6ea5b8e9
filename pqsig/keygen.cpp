/*
 * Derives an ML-DSA-87 key pair from the 32-byte seed xi. The seed and the dimensions k and l are
 * hashed into rho, rho' and K. A is expanded from rho, and s1 and s2 from rho'. Then t = A s1 + s2
 * is formed through the NTT and split into t1 and t0. The public key is encoded and hashed into
 * tr, and only then is the secret key encoded.
 */
#include "pqsig/declassify.h"
#include "pqsig/mldsa87.h"
#include "pqsig/packing.h"
#include "pqsig/rounding.h"
#include "pqsig/sampling.h"
#include "pqsig/wiped.h"

namespace kestrune::pqsig::mldsa87 {
namespace {

struct KeygenWork {
    uint8_t expanded[kSeedBytes + kRhoPrimeBytes + kSeedBytes];  // rho || rho' || K
    PolyVecL s1_hat;
    SecretKeyParts sk;
};

}  // namespace

bool keypair_from_seed(PublicKeyOut public_key, SecretKeyOut secret_key, Seed xi) {
    const StackWipeOnReturn stack_wipe;
    Shake shake;
    PolyMatrix a;  // public: derived from rho alone
    PublicKeyParts pk;
    Wiped<KeygenWork> work;
    KeygenWork& w = work.value;

    const uint8_t dimensions[2] = {static_cast<uint8_t>(kK), static_cast<uint8_t>(kL)};
    // SHAKE256 of xi || k || l fills expanded, which is split below as rho, rho' and K.
    shake.digest(ShakeVariant::k256, w.expanded, {xi, dimensions});
    const std::span<const uint8_t, kSeedBytes> rho(w.expanded, kSeedBytes);
    const std::span<const uint8_t, kRhoPrimeBytes> rho_prime(w.expanded + kSeedBytes, kRhoPrimeBytes);
    const uint8_t* key = w.expanded + kSeedBytes + kRhoPrimeBytes;
    declassify(rho.data(), rho.size());  // published in the public key

    expand_a(shake, a, rho);
    expand_s(shake, w.sk.s1, w.sk.s2, rho_prime);

    // The product is taken in the NTT domain on a copy, so sk.s1 keeps its normal form for
    // encode_secret_key.
    w.s1_hat = w.sk.s1;
    ntt(w.s1_hat);
    // t = A s1 + s2 is built in place of t0, which it then splits into.
    PolyVecK& t = w.sk.t0;
    matrix_vector_montgomery(t, a, w.s1_hat);
    inv_ntt_to_mont(t);
    for (size_t i = 0; i < kK; ++i) {
        add(t[i], t[i], w.sk.s2[i]);
        // t aliases w.sk.t0, so the same polynomial is passed as the input and as the t0 output.
        power2round(pk.t1[i], w.sk.t0[i], t[i]);
    }

    std::copy(rho.begin(), rho.end(), pk.rho.begin());
    encode_public_key(public_key, pk);
    // tr hashes the encoded public key, so this must follow encode_public_key.
    shake.digest(ShakeVariant::k256, w.sk.tr, {public_key});
    w.sk.rho = pk.rho;
    std::copy(key, key + kSeedBytes, w.sk.key.begin());
    encode_secret_key(secret_key, w.sk);
    // False if any SHAKE call failed; the outputs are then not usable.
    return shake.ok();
}

}  // namespace kestrune::pqsig::mldsa87
