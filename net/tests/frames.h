// Builders of peer frames for the network tests, and the lines the router
// prints for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/hash.h"
#include "net/message_router.h"

namespace kestrune::testing {

inline const std::string kInventoryLine = "[P2P] Received Inventory Update (New blocks/txs)\n";
inline const std::string kTxLine = "[P2P] Received TX from peer. Adding to Mempool...\n";
inline const std::string kBlockLine = "[P2P] Received BLOCK from peer. Integrating into Chainstate...\n";
inline const std::string kMismatchLine = "[P2P] Checksum mismatch from peer\n";

inline void append_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// A frame whose checksum is the payload's SHA-256, unless `announced_length`
// overrides the length field.
inline std::string make_frame(uint32_t command, std::string_view payload, uint64_t announced_length = UINT64_MAX) {
    std::string frame;
    append_u32(frame, net::P2P_MAGIC);
    append_u32(frame, command);
    append_u32(frame, static_cast<uint32_t>(announced_length == UINT64_MAX ? payload.size() : announced_length));
    const Hash32 checksum = hash::sha256(std::string(payload));
    frame.append(reinterpret_cast<const char*>(checksum.data()), checksum.size());
    frame += payload;
    return frame;
}

// A version payload of `size` bytes (at least 72): `name` at offset 26 (at
// most 32 bytes, NUL-padded) and `height` little-endian at offset 64.
inline std::string version_payload(std::string_view name, uint64_t height, size_t size = 72) {
    std::string payload(size, '\0');
    payload.replace(26, name.size(), name);
    for (int i = 0; i < 8; ++i) payload[64 + static_cast<size_t>(i)] = static_cast<char>((height >> (8 * i)) & 0xff);
    return payload;
}

}  // namespace kestrune::testing
