/*
 * Exposes the C signature interface for the single name "ML-DSA-87" on top of the mldsa87
 * functions. Each call checks the OQS_SIG object's name and its pointers, then draws 32 bytes from
 * RAND_bytes where it needs them: the key-generation seed or the signing randomness. It calls
 * mldsa87 with fixed-size spans and an empty context, turns std::bad_alloc into OQS_ERROR, and
 * cleanses the random bytes before returning.
 */
#include "pqsig/oqs_sig.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <new>
#include <span>

#include "pqsig/mldsa87.h"

namespace {

using namespace kestrune::pqsig;

constexpr char kMlDsa87Name[] = "ML-DSA-87";

// Matches on the name string, not on pointer identity, so any OQS_SIG whose method_name is
// "ML-DSA-87" passes.
bool is_ml_dsa_87(const OQS_SIG* sig) {
    return sig != nullptr && sig->method_name != nullptr && std::strcmp(sig->method_name, kMlDsa87Name) == 0;
}

// Fills `out` from the operating system's generator; wipe it after use.
bool random_seed(uint8_t (&out)[kSeedBytes]) { return RAND_bytes(out, sizeof out) == 1; }

// A zero length gives an empty span whatever data is, so a null message of length 0 works; callers
// reject a null message with a non-zero length.
std::span<const uint8_t> bytes_of(const uint8_t* data, size_t len) {
    return len == 0 ? std::span<const uint8_t>() : std::span<const uint8_t>(data, len);
}

OQS_STATUS status(bool ok) { return ok ? OQS_SUCCESS : OQS_ERROR; }

}  // namespace

extern "C" {

OQS_SIG* OQS_SIG_new(const char* method_name) {
    if (method_name == nullptr || std::strcmp(method_name, kMlDsa87Name) != 0) return nullptr;
    // The nothrow form makes an allocation failure return NULL instead of throwing across the C
    // boundary.
    return new (std::nothrow) OQS_SIG{kMlDsa87Name, kPublicKeyBytes, kSecretKeyBytes, kSignatureBytes};
}

void OQS_SIG_free(OQS_SIG* sig) { delete sig; }

OQS_STATUS OQS_SIG_keypair(const OQS_SIG* sig, uint8_t* public_key, uint8_t* secret_key) {
    if (!is_ml_dsa_87(sig) || public_key == nullptr || secret_key == nullptr) return OQS_ERROR;
    uint8_t seed[kSeedBytes];
    // If RAND_bytes fails, ok is false and the && below skips key generation.
    bool ok = random_seed(seed);
    try {
        ok = ok && mldsa87::keypair_from_seed(mldsa87::PublicKeyOut(public_key, kPublicKeyBytes),
                                              mldsa87::SecretKeyOut(secret_key, kSecretKeyBytes), seed);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    OPENSSL_cleanse(seed, sizeof seed);
    // On failure the secret-key buffer is cleansed so no partial secret remains; the public key is
    // left as written.
    if (!ok) OPENSSL_cleanse(secret_key, kSecretKeyBytes);
    return status(ok);
}

OQS_STATUS OQS_SIG_sign(const OQS_SIG* sig, uint8_t* signature, size_t* signature_len, const uint8_t* message,
                        size_t message_len, const uint8_t* secret_key) {
    if (!is_ml_dsa_87(sig) || signature == nullptr || signature_len == nullptr || secret_key == nullptr ||
        (message == nullptr && message_len != 0)) {
        return OQS_ERROR;
    }
    uint8_t rnd[kSeedBytes];
    bool ok = random_seed(rnd);
    try {
        ok = ok &&
             mldsa87::sign(mldsa87::SignatureOut(signature, kSignatureBytes),
                           mldsa87::SecretKeyIn(secret_key, kSecretKeyBytes), bytes_of(message, message_len), {}, rnd);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    OPENSSL_cleanse(rnd, sizeof rnd);
    // *signature_len is written only on success.
    if (ok) *signature_len = kSignatureBytes;
    return status(ok);
}

OQS_STATUS OQS_SIG_verify(const OQS_SIG* sig, const uint8_t* message, size_t message_len, const uint8_t* signature,
                          size_t signature_len, const uint8_t* public_key) {
    if (!is_ml_dsa_87(sig) || signature == nullptr || public_key == nullptr ||
        (message == nullptr && message_len != 0) || signature_len != kSignatureBytes) {
        return OQS_ERROR;
    }
    try {
        return status(mldsa87::verify(mldsa87::PublicKeyIn(public_key, kPublicKeyBytes), bytes_of(message, message_len),
                                      {}, mldsa87::SignatureIn(signature, kSignatureBytes)));
    } catch (const std::bad_alloc&) {
        return OQS_ERROR;
    }
}

}  // extern "C"
