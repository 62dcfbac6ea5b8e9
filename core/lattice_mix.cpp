// One mixing pass of the proof-of-work hash. For every byte i, in order:
//   b = s[i], r = b mod 8, n = s[(i + 1) mod 64]
//   s[i] = ((b << r) xor (n >> (8 - r))) - 98   (mod 256)
// Bytes 0..62 read only values from before the pass, so they are computed
// eight at a time in 16-bit lanes; byte 63 reads the rewritten byte 0 and
// comes last. Mining runs this four times per header hash, and the lane form
// is about three times faster than the byte loop on plain SSE2.
#include <cstring>

#include "core/hash.h"

namespace kestrune::hash {
namespace {

typedef uint16_t Lanes16 __attribute__((vector_size(16)));
typedef uint8_t Lanes8 __attribute__((vector_size(8)));

constexpr unsigned kMixConstant = 98;

uint8_t mix_byte(unsigned b, unsigned n) {
    const unsigned r = b & 7u;
    return static_cast<uint8_t>(((b << r) ^ (n >> (8u - r))) - kMixConstant);
}

}  // namespace

void lattice_mix_pass(Hash64& s) {
    uint8_t before[72] = {};
    std::memcpy(before, s.data(), s.size());
    for (size_t k = 0; k < 8; ++k) {
        Lanes8 b8, n8;
        std::memcpy(&b8, before + 8 * k, sizeof b8);
        std::memcpy(&n8, before + 8 * k + 1, sizeof n8);
        const Lanes16 b = __builtin_convertvector(b8, Lanes16);
        const Lanes16 n = __builtin_convertvector(n8, Lanes16);
        // 2^r from the three bits of r, since SSE2 has no per-lane shift:
        // (b:n) << r keeps (b << r) | (n >> (8 - r)) in bits 8..15.
        const Lanes16 pow2 = (1 + (b & 1)) * (1 + 3 * ((b >> 1) & 1)) * (1 + 15 * ((b >> 2) & 1));
        const Lanes16 mixed = ((((b << 8) | n) * pow2) >> 8) - kMixConstant;
        const Lanes8 out = __builtin_convertvector(mixed, Lanes8);
        std::memcpy(s.data() + 8 * k, &out, sizeof out);
    }
    s[63] = mix_byte(before[63], s[0]);
}

}  // namespace kestrune::hash
