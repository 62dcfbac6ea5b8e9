// The per-instruction-set SHAKE computations behind shake_x4 and shake_x8
// (keccak_x4.h) and Shake::digest (shake.h), which choose among them. Each gives Shake::digest's bytes on
// every input; call each only at the level its namespace names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace kestrune::pqsig {

namespace avx2 {
void shake_x4(size_t rate, const std::array<const uint8_t*, 4>& in, size_t in_len, const std::array<uint8_t*, 4>& out,
              size_t out_len, bool wipe);
}  // namespace avx2

namespace avx512 {
// Four states in ymm registers, with AVX-512VL's rotates and three-input logic.
void shake_x4(size_t rate, const std::array<const uint8_t*, 4>& in, size_t in_len, const std::array<uint8_t*, 4>& out,
              size_t out_len, bool wipe);
// One SHAKE of the concatenation of `pieces` (out_len bytes to `out`), in ymm
// registers; wipes what it held of the input.
void shake_one(size_t rate, std::initializer_list<std::span<const uint8_t>> pieces, uint8_t* out, size_t out_len);
// Eight states in zmm registers.
void shake_x8(size_t rate, const std::array<const uint8_t*, 8>& in, size_t in_len, const std::array<uint8_t*, 8>& out,
              size_t out_len, bool wipe);
}  // namespace avx512

}  // namespace kestrune::pqsig
