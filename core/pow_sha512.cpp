#include <algorithm>
#include <array>

#include "core/chain_records.h"
#include "core/hash.h"

namespace kestrune {
namespace {

constexpr size_t kPreimageSize = 160;
using Preimage = std::array<uint8_t, kPreimageSize>;

// Fixed-width fields, little-endian, no gaps; the nonce is not part of it.
Preimage header_preimage(const BlockHeader& h) {
    Preimage out;
    uint8_t* at = out.data();
    const auto put_le = [&at](uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) *at++ = static_cast<uint8_t>(value >> (8 * i));
    };
    const auto put_bytes = [&at](const auto& bytes) { at = std::copy(bytes.begin(), bytes.end(), at); };
    put_le(h.version, 4);
    put_le(h.height, 8);
    put_bytes(h.prev_hash);
    put_bytes(h.merkle_root);
    put_bytes(h.state_root);
    put_le(h.timestamp, 8);
    put_le(h.bits, 4);
    put_le(h.extra, 8);
    return out;
}

}  // namespace

Bytes BlockHeader::preimage() const {
    const Preimage bytes = header_preimage(*this);
    return Bytes(bytes.begin(), bytes.end());
}

Hash64 BlockHeader::hash() const {
    const Preimage bytes = header_preimage(*this);
    return hash::latticed_pow_hash(bytes.data(), bytes.size(), nonce);
}

uint32_t compact_target(uint32_t bits) {
    const uint32_t exponent = bits >> 24;
    const uint32_t mantissa = bits & 0x7fffffu;  // bit 23 is dropped, it is no sign
    // Above exponent 3 the mantissa stands unshifted, so no target exceeds
    // 0x7fffff; consensus has always read it this way.
    if (exponent >= 3) return mantissa;
    return mantissa >> (8 * (3 - exponent));
}

bool hash_meets_target(const Hash64& h, uint32_t bits) {
    for (size_t i = 8; i < h.size(); ++i) {
        if (h[i] != 0) return false;
    }
    uint64_t low = 0;
    for (size_t i = 0; i < 8; ++i) low |= uint64_t{h[i]} << (8 * i);
    return low <= compact_target(bits);
}

bool BlockHeader::verify_pow() const { return hash_meets_target(hash(), bits); }

}  // namespace kestrune
