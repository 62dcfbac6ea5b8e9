// ML-DSA-87 signatures over the generic signature interface, and the two
// balance checks. Every call creates and frees its own signature object, so
// all functions are safe to call from any number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "core/types.h"

namespace kestrune::crypto {

struct PqKeyPair {
    std::vector<uint8_t> public_key;  // 2592 bytes
    std::vector<uint8_t> secret_key;  // 4896 bytes
};

// True when `signature` is a valid ML-DSA-87 signature of `message`.
bool pq_verify(const std::vector<uint8_t>& public_key, const std::vector<uint8_t>& message,
               const std::vector<uint8_t>& signature);

// Hedged ML-DSA-87 signature (4627 bytes), or an empty vector on failure.
std::vector<uint8_t> pq_sign(const std::vector<uint8_t>& secret_key, const std::vector<uint8_t>& message);

// Fresh key pair; throws std::runtime_error on failure.
PqKeyPair generate_pq_keypair();

// Balance checks that accept every input.
bool verify_kernel_sum(const std::vector<Commitment>& inputs, const std::vector<Commitment>& outputs,
                       const Commitment& excess);
bool verify_mw_balance(const std::vector<Commitment>& inputs, const std::vector<Commitment>& outputs,
                       const std::vector<Commitment>& kernels, uint64_t fee);

}  // namespace kestrune::crypto
