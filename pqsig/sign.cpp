#include "pqsig/bound_message.h"
#include "pqsig/mldsa87.h"
#include "pqsig/packing.h"
#include "pqsig/rounding.h"
#include "pqsig/sampling.h"
#include "pqsig/wiped.h"

namespace kestrune::pqsig::mldsa87 {
namespace {

struct SigningWork {
    SecretKeyParts sk;
    PolyVecL s1_hat;
    PolyVecK s2_hat;
    PolyVecK t0_hat;
    uint8_t mu[kMuBytes];
    uint8_t rho_second[kRhoPrimeBytes];
    PolyVecL y;
    PolyVecL y_hat;
    PolyVecK w;      // A y, canonical
    PolyVecK w1;     // its high bits
    PolyVecK r;      // w - c s2, canonical
    PolyVecK r_low;  // its low bits
    PolyVecK ct0;
    uint8_t w1_bytes[kK * kW1PolyBytes];
    Poly c_hat;
    Poly product;
    SignatureParts sig;
};

// One pass of the rejection loop; true when (z, h) may be released.
bool attempt(Shake& shake, SigningWork& w, const PolyMatrix& a, uint16_t kappa) {
    expand_mask(shake, w.y, w.rho_second, kappa);
    w.y_hat = w.y;
    ntt(w.y_hat);
    matrix_vector_montgomery(w.w, a, w.y_hat);
    inv_ntt_to_mont(w.w);
    for (Poly& p : w.w) freeze(p);
    high_bits(w.w1, w.w);
    encode_w1(w.w1_bytes, w.w1);
    shake.digest(ShakeVariant::k256, w.sig.c_tilde, {w.mu, w.w1_bytes});

    Poly c;
    sample_in_ball(shake, c, w.sig.c_tilde);
    w.c_hat = c;
    ntt(w.c_hat);

    for (size_t j = 0; j < kL; ++j) {
        pointwise_montgomery(w.product, w.c_hat, w.s1_hat[j]);
        inv_ntt_to_mont(w.product);
        for (size_t n = 0; n < kN; ++n) w.sig.z[j][n] = reduce32(w.y[j][n] + w.product[n]);
    }
    if (!all_below(w.sig.z, kGamma1 - kBeta)) return false;

    for (size_t i = 0; i < kK; ++i) {
        pointwise_montgomery(w.product, w.c_hat, w.s2_hat[i]);
        inv_ntt_to_mont(w.product);
        for (size_t n = 0; n < kN; ++n) {
            w.r[i][n] = freeze(w.w[i][n] - w.product[n]);
            w.r_low[i][n] = decompose(w.r[i][n]).low;
        }
    }
    if (!all_below(w.r_low, kGamma2 - kBeta)) return false;

    for (size_t i = 0; i < kK; ++i) {
        pointwise_montgomery(w.ct0[i], w.c_hat, w.t0_hat[i]);
        inv_ntt_to_mont(w.ct0[i]);
        reduce32(w.ct0[i]);
    }
    if (!all_below(w.ct0, kGamma2)) return false;

    int32_t hints = 0;
    for (size_t i = 0; i < kK; ++i) {
        for (size_t n = 0; n < kN; ++n) {
            w.sig.h[i][n] = make_hint(freeze(w.r[i][n] + w.ct0[i][n]), w.r[i][n]);
            hints += w.sig.h[i][n];
        }
    }
    return hints <= static_cast<int32_t>(kOmega);
}

bool sign_bound(SignatureOut signature, SecretKeyIn secret_key, const BoundMessage& bound, Seed rnd) {
    if (!bound.valid()) return false;
    Shake shake;
    PolyMatrix a;  // public: derived from rho alone
    Wiped<SigningWork> work;
    SigningWork& w = work.value;
    if (!decode_secret_key(w.sk, secret_key)) return false;

    expand_a(shake, a, w.sk.rho);
    w.s1_hat = w.sk.s1;
    w.s2_hat = w.sk.s2;
    w.t0_hat = w.sk.t0;
    ntt(w.s1_hat);
    ntt(w.s2_hat);
    ntt(w.t0_hat);
    compute_mu(shake, w.mu, w.sk.tr, bound);
    shake.digest(ShakeVariant::k256, w.rho_second, {w.sk.key, rnd, w.mu});

    // kappa is taken modulo 2^16 as its two-byte encoding requires; the loop
    // ends after a handful of passes with overwhelming probability.
    for (uint16_t kappa = 0; shake.ok(); kappa = static_cast<uint16_t>(kappa + kL)) {
        if (attempt(shake, w, a, kappa)) {
            encode_signature(signature, w.sig);
            return shake.ok();
        }
    }
    return false;
}

}  // namespace

bool sign(SignatureOut signature, SecretKeyIn secret_key, Bytes message, Bytes context, Seed rnd) {
    return sign_bound(signature, secret_key, {nullptr, context, message}, rnd);
}

bool sign_mu(SignatureOut signature, SecretKeyIn secret_key, Mu mu, Seed rnd) {
    return sign_bound(signature, secret_key, {mu.data(), {}, {}}, rnd);
}

}  // namespace kestrune::pqsig::mldsa87
