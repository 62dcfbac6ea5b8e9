#include "pqsig/packing.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "pqsig/packing_avx2.h"
#include "pqsig/simd.h"

namespace kestrune::pqsig {
namespace {

// Bits-bit little-endian fields come in groups of kGroupFields that fill
// kGroupBytes whole bytes (8 fields in 3 bytes for 3 bits, 2 in 5 for 20...).
// Within a group every byte and every field is assembled by shifts fixed at
// compile time, so the loops below unroll into straight-line code.
template <int Bits>
constexpr size_t kGroupFields = 8 / std::gcd(Bits, 8);
template <int Bits>
constexpr size_t kGroupBytes = (kGroupFields<Bits> * Bits) / 8;

// The bits of field k that land in byte b of its group.
template <int Bits, size_t B, size_t K>
constexpr uint32_t field_bits_in_byte(uint32_t field) {
    constexpr int shift = Bits * static_cast<int>(K) - 8 * static_cast<int>(B);
    if constexpr (shift >= 8 || shift + Bits <= 0) {
        return 0;
    } else if constexpr (shift >= 0) {
        return field << shift;
    } else {
        return field >> -shift;
    }
}

// The bits of byte b that belong to field k, in place within the field.
template <int Bits, size_t B, size_t K>
constexpr uint32_t byte_bits_in_field(const uint8_t* group) {
    constexpr int shift = 8 * static_cast<int>(B) - Bits * static_cast<int>(K);
    if constexpr (shift >= Bits || shift + 8 <= 0) {
        return 0;
    } else if constexpr (shift >= 0) {
        return uint32_t{group[B]} << shift;
    } else {
        return uint32_t{group[B]} >> -shift;
    }
}

template <int Bits, size_t B, size_t... K>
void pack_byte(uint8_t* group, const uint32_t* fields, std::index_sequence<K...>) {
    group[B] = static_cast<uint8_t>((field_bits_in_byte<Bits, B, K>(fields[K]) | ...));
}

template <int Bits, size_t K, size_t... B>
uint32_t unpack_field(const uint8_t* group, std::index_sequence<B...>) {
    constexpr uint32_t mask = (uint32_t{1} << Bits) - 1;
    return (byte_bits_in_field<Bits, B, K>(group) | ...) & mask;
}

// Writes value(i) for the 256 coefficients as Bits-bit fields.
template <int Bits, class Value>
void pack_poly(uint8_t* out, Value value) {
    constexpr size_t fields = kGroupFields<Bits>;
    constexpr size_t bytes = kGroupBytes<Bits>;
    for (size_t i = 0; i < kN; i += fields, out += bytes) {
        uint32_t group[fields];
        for (size_t k = 0; k < fields; ++k) group[k] = value(i + k);
        [&]<size_t... B>(std::index_sequence<B...>) {
            (pack_byte<Bits, B>(out, group, std::make_index_sequence<fields>{}), ...);
        }
        (std::make_index_sequence<bytes>{});
    }
}

// Reads Count Bits-bit fields and hands each to store(i, field).
template <int Bits, size_t Count = kN, class Store>
void unpack_poly_fields(const uint8_t* in, Store store) {
    constexpr size_t fields = kGroupFields<Bits>;
    constexpr size_t bytes = kGroupBytes<Bits>;
    static_assert(Count % fields == 0);
    for (size_t i = 0; i < Count; i += fields, in += bytes) {
        [&]<size_t... K>(std::index_sequence<K...>) {
            (store(i + K, unpack_field<Bits, K>(in, std::make_index_sequence<bytes>{})), ...);
        }
        (std::make_index_sequence<fields>{});
    }
}

// The coefficients b - c_i, for c_i in [b - 2^Bits + 1, b].
template <int Bits>
void pack_offset(uint8_t* out, const Poly& p, int32_t b) {
    if (avx2_enabled()) return avx2::pack_fields<Bits>(out, p, {true, b});
    pack_poly<Bits>(out, [&p, b](size_t i) { return static_cast<uint32_t>(b - p[i]); });
}

template <int Bits>
void unpack_offset(Poly& p, const uint8_t* in, int32_t b) {
    if (avx2_enabled()) return avx2::unpack_fields<Bits>(p, in, {true, b});
    unpack_poly_fields<Bits>(in, [&p, b](size_t i, uint32_t v) { p[i] = b - static_cast<int32_t>(v); });
}

// The coefficients as they are, in [0, 2^Bits).
template <int Bits>
void pack_plain(uint8_t* out, const Poly& p) {
    if (avx2_enabled()) return avx2::pack_fields<Bits>(out, p, {false, 0});
    pack_poly<Bits>(out, [&](size_t i) { return static_cast<uint32_t>(p[i]); });
}

template <int Bits>
void unpack_plain(Poly& p, const uint8_t* in) {
    if (avx2_enabled()) return avx2::unpack_fields<Bits>(p, in, {false, 0});
    unpack_poly_fields<Bits>(in, [&p](size_t i, uint32_t v) { p[i] = static_cast<int32_t>(v); });
}

// s1 and s2 coefficients: eta - field, where a valid field is at most 2 eta.
// Returns whether every field was; a field above 2 eta leaves a coefficient
// below -eta, which the check reads alike with every other coefficient.
bool unpack_eta(Poly& p, const uint8_t* in) {
    unpack_offset<3>(p, in, kEta);
    return all_below(p, kEta + 1);
}

constexpr int kZBits = 20;
constexpr int kT0Bits = kD;
constexpr int kT1Bits = 10;
constexpr int32_t kT0Offset = 1 << (kD - 1);

void encode_hint(uint8_t* out, const PolyVecK& h) {
    std::fill(out, out + kOmega + kK, uint8_t{0});
    size_t count = 0;
    for (size_t i = 0; i < kK; ++i) {
        for (size_t j = 0; j < kN; ++j) {
            if (h[i][j] != 0 && count < kOmega) out[count++] = static_cast<uint8_t>(j);
        }
        out[kOmega + i] = static_cast<uint8_t>(count);
    }
}

bool decode_hint(PolyVecK& h, const uint8_t* in) {
    size_t index = 0;
    for (size_t i = 0; i < kK; ++i) {
        h[i].fill(0);
        const size_t limit = in[kOmega + i];
        if (limit < index || limit > kOmega) return false;
        const size_t first = index;
        for (; index < limit; ++index) {
            if (index > first && in[index - 1] >= in[index]) return false;
            h[i][in[index]] = 1;
        }
    }
    for (; index < kOmega; ++index) {
        if (in[index] != 0) return false;
    }
    return true;
}

}  // namespace

void encode_public_key(std::span<uint8_t, kPublicKeyBytes> out, const PublicKeyParts& pk) {
    uint8_t* p = std::copy(pk.rho.begin(), pk.rho.end(), out.data());
    for (const Poly& t : pk.t1) {
        pack_plain<kT1Bits>(p, t);
        p += kT1PolyBytes;
    }
}

void decode_public_key(PublicKeyParts& pk, PublicKeyBytes in) {
    const uint8_t* p = in.data();
    std::copy(p, p + kSeedBytes, pk.rho.begin());
    p += kSeedBytes;
    for (Poly& t : pk.t1) {
        unpack_plain<kT1Bits>(t, p);
        p += kT1PolyBytes;
    }
}

void encode_secret_key(std::span<uint8_t, kSecretKeyBytes> out, const SecretKeyParts& sk) {
    uint8_t* p = out.data();
    p = std::copy(sk.rho.begin(), sk.rho.end(), p);
    p = std::copy(sk.key.begin(), sk.key.end(), p);
    p = std::copy(sk.tr.begin(), sk.tr.end(), p);
    for (const Poly& s : sk.s1) {
        pack_offset<3>(p, s, kEta);
        p += kEtaPolyBytes;
    }
    for (const Poly& s : sk.s2) {
        pack_offset<3>(p, s, kEta);
        p += kEtaPolyBytes;
    }
    for (const Poly& t : sk.t0) {
        pack_offset<kT0Bits>(p, t, kT0Offset);
        p += kT0PolyBytes;
    }
}

bool decode_secret_key(SecretKeyParts& sk, SecretKeyBytes in) {
    const uint8_t* p = in.data();
    std::copy(p, p + kSeedBytes, sk.rho.begin());
    p += kSeedBytes;
    std::copy(p, p + kSeedBytes, sk.key.begin());
    p += kSeedBytes;
    std::copy(p, p + kTrBytes, sk.tr.begin());
    p += kTrBytes;
    bool in_range = true;
    for (Poly& s : sk.s1) {
        in_range &= unpack_eta(s, p);
        p += kEtaPolyBytes;
    }
    for (Poly& s : sk.s2) {
        in_range &= unpack_eta(s, p);
        p += kEtaPolyBytes;
    }
    for (Poly& t : sk.t0) {
        unpack_offset<kT0Bits>(t, p, kT0Offset);
        p += kT0PolyBytes;
    }
    return in_range;
}

void encode_signature(std::span<uint8_t, kSignatureBytes> out, const SignatureParts& sig) {
    uint8_t* p = std::copy(sig.c_tilde.begin(), sig.c_tilde.end(), out.data());
    for (const Poly& z : sig.z) {
        pack_offset<kZBits>(p, z, kGamma1);
        p += kZPolyBytes;
    }
    encode_hint(p, sig.h);
}

bool decode_signature(SignatureParts& sig, SignatureBytes in) {
    const uint8_t* p = in.data();
    std::copy(p, p + kCTildeBytes, sig.c_tilde.begin());
    p += kCTildeBytes;
    for (Poly& z : sig.z) {
        unpack_z(z, std::span<const uint8_t, kZPolyBytes>(p, kZPolyBytes));
        p += kZPolyBytes;
    }
    return decode_hint(sig.h, p);
}

void encode_w1(std::span<uint8_t, kK * kW1PolyBytes> out, const PolyVecK& w1) {
    uint8_t* p = out.data();
    for (const Poly& w : w1) {
        pack_plain<4>(p, w);
        p += kW1PolyBytes;
    }
}

void unpack_z(Poly& z, std::span<const uint8_t, kZPolyBytes> in) {
    if (!avx2_enabled()) return unpack_offset<kZBits>(z, in.data(), kGamma1);
    avx2::unpack_z_head(z, in);
    // The last group, whose 16-byte loads would pass the end of the input.
    constexpr size_t tail_fields = avx2::kZTailBytes * 8 / kZBits;
    const uint8_t* tail = in.data() + kZPolyBytes - avx2::kZTailBytes;
    unpack_poly_fields<kZBits, tail_fields>(
        tail, [&z](size_t i, uint32_t v) { z[kN - tail_fields + i] = kGamma1 - static_cast<int32_t>(v); });
}

}  // namespace kestrune::pqsig
