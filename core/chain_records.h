// On-chain records: plain values, copied deeply, no invariants enforced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/types.h"

namespace kestrune {

// Compact target of the genesis header, the only one the chain uses.
inline constexpr uint32_t GENESIS_BITS = 0x1fffffff;

struct BlockHeader {
    uint32_t version = 0;
    uint64_t height = 0;
    Hash64 prev_hash{};
    Hash32 merkle_root{};
    Hash32 state_root{};
    uint64_t timestamp = 0;
    uint32_t bits = 0;
    uint64_t nonce = 0;  // given to the proof-of-work hash, not in the preimage
    uint64_t extra = 0;  // hashed right after `bits`; carries no meaning

    // The 160-byte little-endian preimage that the header hash covers.
    Bytes preimage() const;
    // Proof-of-work hash of the preimage and the nonce; the block's identity.
    Hash64 hash() const;
    // Whether hash() read as a 512-bit little-endian number is at most the
    // target encoded in `bits`.
    bool verify_pow() const;
};

// Target encoded by compact `bits`: the low 23 bits, shifted right for
// exponents below 3 and left unshifted above it.
uint32_t compact_target(uint32_t bits);

// Whether `h`, read as a 512-bit little-endian number, is at most the target.
bool hash_meets_target(const Hash64& h, uint32_t bits);

struct TxOutput {
    Commitment commitment{};
    Bytes range_proof;
};

struct TxKernel {
    Commitment excess{};
    Bytes signature;
    Bytes public_key;
    uint64_t extra = 0;  // carried, never serialized
};

struct Transaction {
    Hash32 tx_id{};      // not serialized
    uint64_t extra = 0;  // not serialized
    std::vector<Hash32> nullifiers;
    std::vector<TxOutput> outputs;
    std::vector<TxKernel> kernels;

    // Counts and lengths as 32-bit little-endian, then the bytes, in field order.
    Bytes serialize() const;
    // What kernel 0's signature signs: serialize() with that one signature
    // written as empty (length 0), since a signature cannot cover itself.
    // Every other byte, later kernels' signatures included, stays.
    Bytes signing_message() const;
};

struct Block {
    BlockHeader header;
    std::vector<Transaction> transactions;
};

}  // namespace kestrune
