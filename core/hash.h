// Hashing and hex primitives. Every result enters consensus byte for byte.
//
// All functions are stateless from the caller's point of view and safe to
// call from any number of threads at once. The digests, and everything built
// on them, throw std::runtime_error when the digest library fails; they never
// return a digest that was not computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace kestrune::hash {

// SHA3-512 (FIPS 202) of `count` bytes at `data`.
Hash64 sha3_512(const uint8_t* data, uint64_t count);

// SHA-256 (FIPS 180-4) of the string's bytes, embedded zero bytes included.
Hash32 sha256(const std::string& data);

// Lower-case hex text, two characters per byte, high half first.
std::string to_hex(const uint8_t* data, uint64_t count);
std::string hash_hex(const Hash32& h);
std::string hash_hex(const Hash64& h);

// The same text written into a caller's buffer of 2 * count characters (no
// terminator), for builders of longer texts that must not allocate per piece.
inline void write_hex(const uint8_t* data, size_t count, char* out) {
    constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0f];
    }
}

// Reads hex text pair by pair as strtol(base 16) reads a two-character text.
// Odd length: false, `out` untouched. Otherwise `out` is cleared first; at the
// first refused pair returns false with the bytes converted so far in `out`.
bool from_hex(const std::string& text, std::vector<uint8_t>& out);

// Proof-of-work hash: SHA3-512 of (data || nonce as 8 bytes little-endian),
// four in-place mixing passes over the 64-byte state, then SHA3-512 again.
Hash64 latticed_pow_hash(const uint8_t* data, uint64_t count, uint64_t nonce);

// One mixing pass over the 64-byte state (exposed for its test vectors).
void lattice_mix_pass(Hash64& state);

// Merkle-mountain-range root of the leaves in order; 32 zero bytes when empty.
// A pair is hashed as SHA-256 of the two 64-character hex texts joined.
Hash32 calculate_mmr_root(const std::vector<Hash32>& leaves);

}  // namespace kestrune::hash
