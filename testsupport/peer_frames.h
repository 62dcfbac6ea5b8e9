// Builders of peer frames for the network and end-to-end tests, and the lines
// the router prints for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::testsupport {

inline const std::string kInventoryLine = "[P2P] Received Inventory Update (New blocks/txs)\n";
inline const std::string kTxLine = "[P2P] Received TX from peer. Adding to Mempool...\n";
inline const std::string kBlockLine = "[P2P] Received BLOCK from peer. Integrating into Chainstate...\n";
inline const std::string kMismatchLine = "[P2P] Checksum mismatch from peer\n";

void append_u32(std::string& out, uint32_t value);

// A frame whose checksum is the payload's SHA-256, unless `announced_length`
// overrides the length field.
std::string make_frame(uint32_t command, std::string_view payload, uint64_t announced_length = UINT64_MAX);

// `frame` with one bit of its checksum flipped, so that the payload no longer
// matches it.
std::string with_corrupt_checksum(std::string frame);

// A version payload of `size` bytes (at least 72): `name` at offset 26 (at
// most 32 bytes, NUL-padded) and `height` little-endian at offset 64.
std::string version_payload(std::string_view name, uint64_t height, size_t size = 72);

}  // namespace kestrune::testsupport
