// Vector forms of packing.cpp's field packing, with bit-identical results:
// whole polynomials of Bits-bit fields, and the 20-bit z unpacking read once
// per signing attempt for the mask y. Call only when avx2_enabled().
#pragma once

#include <cstdint>
#include <span>

#include "pqsig/poly.h"

namespace kestrune::pqsig::avx2 {

// Unpacks all but the last `kZTailBytes` bytes (whole vectors that may be read
// without passing the end); the caller unpacks the tail.
inline constexpr size_t kZTailBytes = 20;
void unpack_z_head(Poly& z, std::span<const uint8_t, kZPolyBytes> in);

// How a coefficient c is stored as a field: c itself, or b - c.
struct FieldForm {
    bool offset;
    int32_t b;
};

// The kN coefficients of p as kN * Bits / 8 bytes, field i at bit Bits * i,
// and back. For Bits = 3, 4, 10, 13 and 20; each field must fit in Bits bits.
template <int Bits>
void pack_fields(uint8_t* out, const Poly& p, FieldForm form);
template <int Bits>
void unpack_fields(Poly& p, const uint8_t* in, FieldForm form);

}  // namespace kestrune::pqsig::avx2
