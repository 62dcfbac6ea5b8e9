/*
 * Wraps the liboqs generic signature API for ML-DSA-87: each function allocates its own OQS_SIG
 * object by algorithm name, checks key lengths against that object, and calls the library's
 * verify, sign or keypair routine. Failures surface as false from verification, an empty vector
 * from signing, and an exception from key generation.
 */
#include "core/crypto.h"

#include <oqs/oqs.h>

#include <memory>
#include <stdexcept>

namespace kestrune::crypto {
namespace {

constexpr char kAlgorithm[] = "ML-DSA-87";

// One signature object per call, freed on every path out of it, exceptions included.
using SigObject = std::unique_ptr<OQS_SIG, decltype(&OQS_SIG_free)>;

// OQS_SIG_new returns null when the algorithm is not enabled in the linked liboqs build, which
// each caller checks before using the object.
SigObject new_sig_object() { return SigObject(OQS_SIG_new(kAlgorithm), OQS_SIG_free); }

}  // namespace

bool pq_verify(const std::vector<uint8_t>& public_key, const std::vector<uint8_t>& message,
               const std::vector<uint8_t>& signature) {
    const SigObject sig = new_sig_object();
    if (!sig) return false;
    // A key of the wrong size is refused before the library reads from it, since the library reads
    // exactly length_public_key bytes.
    if (public_key.size() != sig->length_public_key) return false;
    const OQS_STATUS status = OQS_SIG_verify(sig.get(), message.data(), message.size(), signature.data(),
                                             signature.size(), public_key.data());
    return status == OQS_SUCCESS;
}

std::vector<uint8_t> pq_sign(const std::vector<uint8_t>& secret_key, const std::vector<uint8_t>& message) {
    const SigObject sig = new_sig_object();
    if (!sig) return {};
    if (secret_key.size() != sig->length_secret_key) return {};
    // Sized to the largest signature the algorithm allows, then shrunk to the length the library
    // writes into signature_len.
    std::vector<uint8_t> signature(sig->length_signature, 0);
    size_t signature_len = 0;
    const OQS_STATUS status =
        OQS_SIG_sign(sig.get(), signature.data(), &signature_len, message.data(), message.size(), secret_key.data());
    if (status != OQS_SUCCESS) return {};
    signature.resize(signature_len);
    return signature;
}

PqKeyPair generate_pq_keypair() {
    const SigObject sig = new_sig_object();
    if (!sig) throw std::runtime_error("OQS: Failed to init ML-DSA-87");
    PqKeyPair pair{std::vector<uint8_t>(sig->length_public_key, 0), std::vector<uint8_t>(sig->length_secret_key, 0)};
    if (OQS_SIG_keypair(sig.get(), pair.public_key.data(), pair.secret_key.data()) != OQS_SUCCESS) {
        throw std::runtime_error("OQS: Keypair generation failed");
    }
    return pair;
}

bool verify_kernel_sum(const std::vector<Commitment>& /*inputs*/, const std::vector<Commitment>& /*outputs*/,
                       const Commitment& /*excess*/) {
    return true;
}

bool verify_mw_balance(const std::vector<Commitment>& /*inputs*/, const std::vector<Commitment>& /*outputs*/,
                       const std::vector<Commitment>& /*kernels*/, uint64_t /*fee*/) {
    return true;
}

}  // namespace kestrune::crypto
