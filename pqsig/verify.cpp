/*
 * Checks an ML-DSA-87 signature. verify and verify_mu both build a BoundMessage and hand it to
 * verify_bound. verify_bound rejects an invalid bound message, an undecodable signature or an
 * out-of-range z before any hashing. It then expands A from rho, hashes the public key into tr and
 * derives mu. It rebuilds w1 from A z - c t1 2^d and the hints, and accepts only when the
 * recomputed c_tilde equals the signature's.
 */
#include "pqsig/bound_message.h"
#include "pqsig/mldsa87.h"
#include "pqsig/packing.h"
#include "pqsig/rounding.h"
#include "pqsig/sampling.h"

#include <algorithm>

namespace kestrune::pqsig::mldsa87 {
namespace {

// Holds every intermediate of one verification in a single local, so the steps below share it
// through w.
struct VerifyWork {
    PublicKeyParts pk;
    SignatureParts sig;
    PolyMatrix a;
    uint8_t tr[kTrBytes];
    uint8_t mu[kMuBytes];
    PolyVecL z_hat;
    PolyVecK w;
    Poly c_hat;
    Poly ct1;
    uint8_t w1_bytes[kK * kW1PolyBytes];
    uint8_t c_tilde[kCTildeBytes];
};

bool verify_bound(PublicKeyIn public_key, const BoundMessage& bound, SignatureIn signature) {
    if (!bound.valid()) return false;
    VerifyWork w;
    if (!decode_signature(w.sig, signature)) return false;
    // Each coefficient of z must lie below gamma1 - beta, or the signature is refused.
    if (!all_below(w.sig.z, kGamma1 - kBeta)) return false;
    decode_public_key(w.pk, public_key);

    Shake shake;
    expand_a(shake, w.a, w.pk.rho);
    // tr is the SHAKE256 digest of the whole encoded public key.
    shake.digest(ShakeVariant::k256, w.tr, {public_key});
    compute_mu(shake, w.mu, w.tr, bound);

    Poly c;
    sample_in_ball(shake, c, w.sig.c_tilde);
    w.c_hat = c;
    ntt(w.c_hat);
    w.z_hat = w.sig.z;
    ntt(w.z_hat);
    matrix_vector_montgomery(w.w, w.a, w.z_hat);

    // w' = A z - c t1 2^d; both terms are below q, and the difference is
    // reduced before the inverse transform, whose input must stay below q.
    for (size_t i = 0; i < kK; ++i) {
        Poly& t1_hat = w.pk.t1[i];
        // Scales t1 by 2^d in place before its transform, which turns the stored t1 into t1 2^d.
        for (int32_t& x : t1_hat) x <<= kD;
        ntt(t1_hat);
        pointwise_montgomery(w.ct1, w.c_hat, t1_hat);
        subtract(w.w[i], w.w[i], w.ct1);
        reduce32(w.w[i]);
        inv_ntt_to_mont(w.w[i]);
        // Reads the hints into the same polynomial, so w[i] holds the high bits w1 from here on.
        use_hints(w.w[i], w.sig.h[i], w.w[i]);
    }
    encode_w1(w.w1_bytes, w.w);
    shake.digest(ShakeVariant::k256, w.c_tilde, {w.mu, w.w1_bytes});
    // A failed hash state rejects the signature even when the bytes happen to match.
    return shake.ok() && std::equal(w.c_tilde, w.c_tilde + kCTildeBytes, w.sig.c_tilde.begin());
}

}  // namespace

bool verify(PublicKeyIn public_key, Bytes message, Bytes context, SignatureIn signature) {
    // A null mu pointer means mu is computed from the context and the message.
    return verify_bound(public_key, {nullptr, context, message}, signature);
}

bool verify_mu(PublicKeyIn public_key, Mu mu, SignatureIn signature) {
    // The context and message are empty because the given mu replaces them.
    return verify_bound(public_key, {mu.data(), {}, {}}, signature);
}

}  // namespace kestrune::pqsig::mldsa87
