#include "pqsig/bound_message.h"
#include "pqsig/declassify.h"
#include "pqsig/mldsa87.h"
#include "pqsig/packing.h"
#include "pqsig/rounding.h"
#include "pqsig/sampling.h"
#include "pqsig/wiped.h"

namespace kestrune::pqsig::mldsa87 {
namespace {

// What signing derives from the secret key and the mask y.
struct SigningSecrets {
    SecretKeyParts sk;  // s1, s2 and t0 are moved to the NTT domain once decoded
    uint8_t rho_second[kRhoPrimeBytes];
    PolyVecL y;
    PolyVecL y_hat;
    PolyVecK low;  // the low bits w0 of w = A y, then w0 - c s2, then w0 - c s2 + c t0
    Poly product;
};

// One attempt's candidate signature and what its challenge is hashed from.
// Secret while the attempt may still be rejected; the attempt that is
// released writes all of it, so it holds nothing secret once handed out.
struct Candidate {
    PolyVecK w1;  // the high bits of w
    uint8_t w1_bytes[kK * kW1PolyBytes];
    Poly c_hat;
    SignatureParts sig;
};

// c s_i back in the coefficient domain, as its small centred value.
void challenge_product(Poly& out, const Poly& c_hat, const Poly& s_hat) {
    pointwise_montgomery(out, c_hat, s_hat);
    inv_ntt_to_mont(out);
    reduce32(out);
}

// One pass of the rejection loop; true when (z, h) may be released. Each
// check gives up at the first polynomial that fails it: a rejection is
// public once it happens, and nothing inside a polynomial branches.
bool attempt(Shake& shake, SigningSecrets& s, Candidate& out, const PolyMatrix& a, std::span<const uint8_t> mu,
             uint16_t kappa) {
    expand_mask(shake, s.y, s.rho_second, kappa);
    s.y_hat = s.y;
    ntt(s.y_hat);
    matrix_vector_montgomery(s.low, a, s.y_hat);
    inv_ntt_to_mont(s.low);
    for (size_t i = 0; i < kK; ++i) decompose(out.w1[i], s.low[i], s.low[i]);
    encode_w1(out.w1_bytes, out.w1);
    shake.digest(ShakeVariant::k256, out.sig.c_tilde, {mu, out.w1_bytes});

    sample_in_ball(shake, out.c_hat, out.sig.c_tilde);
    ntt(out.c_hat);

    for (size_t j = 0; j < kL; ++j) {
        challenge_product(s.product, out.c_hat, s.sk.s1[j]);
        add(out.sig.z[j], s.y[j], s.product);
        if (!declassified(all_below(out.sig.z[j], kGamma1 - kBeta))) return false;
    }
    // While w0 - c s2 stays within gamma2 - beta, w - c s2 keeps the high bits
    // w1, so its low bits are w0 - c s2 and the hints follow from low bits alone.
    for (size_t i = 0; i < kK; ++i) {
        challenge_product(s.product, out.c_hat, s.sk.s2[i]);
        subtract(s.low[i], s.low[i], s.product);
        if (!declassified(all_below(s.low[i], kGamma2 - kBeta))) return false;
    }
    int32_t hints = 0;
    for (size_t i = 0; i < kK; ++i) {
        challenge_product(s.product, out.c_hat, s.sk.t0[i]);
        if (!declassified(all_below(s.product, kGamma2))) return false;
        add(s.low[i], s.low[i], s.product);
        hints += make_hints(out.sig.h[i], s.low[i], out.w1[i]);
        if (declassified(hints > static_cast<int32_t>(kOmega))) return false;
    }
    return true;
}

bool sign_bound(SignatureOut signature, SecretKeyIn secret_key, const BoundMessage& bound, Seed rnd) {
    if (!bound.valid()) return false;
    const StackWipeOnReturn stack_wipe;
    Shake shake;
    PolyMatrix a;          // public: derived from rho alone
    uint8_t mu[kMuBytes];  // public: derived from tr and the message
    Wiped<SigningSecrets> secrets;
    Wiped<Candidate> candidate;
    SigningSecrets& s = secrets.value;
    // A malformed key is refused, and that verdict is all its content shows.
    if (!declassified(decode_secret_key(s.sk, secret_key))) return false;

    expand_a(shake, a, s.sk.rho);
    ntt(s.sk.s1);
    ntt(s.sk.s2);
    ntt(s.sk.t0);
    compute_mu(shake, mu, s.sk.tr, bound);
    shake.digest(ShakeVariant::k256, s.rho_second, {s.sk.key, rnd, mu});

    // kappa is taken modulo 2^16 as its two-byte encoding requires; the loop
    // ends after a handful of passes with overwhelming probability.
    for (uint16_t kappa = 0; shake.ok(); kappa = static_cast<uint16_t>(kappa + kL)) {
        if (attempt(shake, s, candidate.value, a, mu, kappa)) {
            declassify(&candidate.value.sig, sizeof candidate.value.sig);  // the signature, about to be published
            encode_signature(signature, candidate.value.sig);
            if (!shake.ok()) return false;
            candidate.release();
            return true;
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
