#include "core/byte_writer.h"
#include "core/chain_records.h"
#include "core/hash.h"

namespace kestrune {
namespace {

constexpr size_t kPreimageReserve = 256;

}  // namespace

Bytes BlockHeader::preimage() const {
    Bytes out;
    out.reserve(kPreimageReserve);
    append_le(out, version);
    append_le(out, height);
    append_bytes(out, prev_hash);
    append_bytes(out, merkle_root);
    append_bytes(out, state_root);
    append_le(out, timestamp);
    append_le(out, bits);
    append_le(out, extra);
    return out;
}

Hash64 BlockHeader::hash() const {
    const Bytes bytes = preimage();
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
