// Fixed-size values shared by every subsystem.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune {

using Hash32 = std::array<uint8_t, 32>;      // digests, roots, nullifiers, shielded keys, ids
using Hash64 = std::array<uint8_t, 64>;      // header hashes and the chain tip
using Commitment = std::array<uint8_t, 33>;  // output commitments and kernel excesses
using Bytes = std::vector<uint8_t>;

}  // namespace kestrune
