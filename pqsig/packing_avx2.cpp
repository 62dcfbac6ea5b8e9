#include "pqsig/packing_avx2.h"

#include <cstring>
#include <type_traits>

#include "pqsig/avx2_lanes.h"
#include "pqsig/wiped.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::avx2 {
namespace {

// Eight coefficients from 20 bytes: each 128-bit half takes 10 bytes (four
// fields), whose field k starts at bit 20 k. The bytes holding each field are
// gathered into its lane, shifted down by 0 or 4 bits and masked.
AVX2_FN void unpack_z_head_avx2(Poly& z, const uint8_t* in) {
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 5, 6, 7, -1, 7, 8, 9, -1,  //
                                            0, 1, 2, -1, 2, 3, 4, -1, 5, 6, 7, -1, 7, 8, 9, -1);
    const __m256i shifts = _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4);
    const __m256i mask = _mm256_set1_epi32((1 << 20) - 1);
    const __m256i gamma1 = _mm256_set1_epi32(kGamma1);
    for (size_t j = 0; j + kZTailBytes < kZPolyBytes; j += 20) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j + 10));
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        v = _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(v, gather), shifts), mask);
        store(z.data() + j / 20 * 8, _mm256_sub_epi32(gamma1, v));
    }
}

#define AVX2_BMI2_FN __attribute__((target("avx2,bmi2")))

__extension__ typedef unsigned __int128 Uint128;

// Fields travel narrowed to lanes of 8, 16 or 32 bits, whole 64-bit words of
// lanes at a time: a bit gather under a mask of each lane's low Bits bits
// squeezes a word's fields together, a bit scatter spreads them back. A step
// is the fewest words whose fields fill whole bytes.
template <int Bits>
struct FieldSteps {
    static constexpr int kLaneBits = Bits <= 8 ? 8 : Bits <= 15 ? 16 : 32;
    static constexpr int kFieldsPerWord = 64 / kLaneBits;
    static constexpr int kWordBits = kFieldsPerWord * Bits;
    static constexpr size_t kWords = kWordBits % 8 == 0 ? 1 : 2;
    static constexpr size_t kBytes = kWords * kWordBits / 8;
    static constexpr size_t kCount = kN / (kWords * kFieldsPerWord);
    using Bits128 = std::conditional_t<kWords == 1, uint64_t, Uint128>;

    static constexpr uint64_t mask() {
        uint64_t m = 0;
        for (int k = 0; k < kFieldsPerWord; ++k) m |= ((uint64_t{1} << Bits) - 1) << (k * kLaneBits);
        return m;
    }
    static_assert(kWordBits * kWords <= 128 && kCount * kBytes == kN * Bits / 8);
};

AVX2_FN inline void store_bytes(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The field of each coefficient in a vector; as b - (b - c) = c, also the
// coefficient of each field.
AVX2_FN inline __m256i to_fields(__m256i c, FieldForm form) {
    return form.offset ? _mm256_sub_epi32(_mm256_set1_epi32(form.b), c) : c;
}

AVX2_FN inline __m256i field_vector(const Poly& p, size_t i, FieldForm form) {
    return to_fields(load(p.data() + i), form);
}

// The fields as lanes of LaneBits bits, in order, and back.
template <int LaneBits>
AVX2_FN void narrow(uint8_t* out, const Poly& p, FieldForm form) {
    if constexpr (LaneBits == 8) {
        // The two packs interleave the 128-bit halves; the dword permute restores the order.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        for (size_t i = 0; i < kN; i += 32) {
            const __m256i ab = _mm256_packs_epi32(field_vector(p, i, form), field_vector(p, i + 8, form));
            const __m256i cd = _mm256_packs_epi32(field_vector(p, i + 16, form), field_vector(p, i + 24, form));
            store_bytes(out + i, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
        }
    } else if constexpr (LaneBits == 16) {
        // The pack interleaves the 128-bit halves; the qword permute (0, 2, 1, 3) restores the order.
        for (size_t i = 0; i < kN; i += 16) {
            const __m256i halves = _mm256_packs_epi32(field_vector(p, i, form), field_vector(p, i + 8, form));
            store_bytes(out + 2 * i, _mm256_permute4x64_epi64(halves, 0xd8));
        }
    } else {
        for (size_t i = 0; i < kN; i += 8) store_bytes(out + 4 * i, field_vector(p, i, form));
    }
}

template <int LaneBits>
AVX2_FN void widen(Poly& p, const uint8_t* in, FieldForm form) {
    for (size_t i = 0; i < kN; i += 8) {
        __m256i v;
        if constexpr (LaneBits == 8) {
            v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
        } else if constexpr (LaneBits == 16) {
            v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)));
        } else {
            v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * i));
        }
        store(p.data() + i, to_fields(v, form));
    }
}

// A step reads or writes its bytes as one whole Bits128, running into the
// next step's bytes (which that step then writes, or which go unread), except
// for the last kTail steps, which would pass the end.
template <int Bits>
constexpr size_t kTail = FieldSteps<Bits>::kCount - 1 -
                         (FieldSteps<Bits>::kCount * FieldSteps<Bits>::kBytes -
                          sizeof(typename FieldSteps<Bits>::Bits128)) /
                             FieldSteps<Bits>::kBytes;

template <int Bits, bool Whole>
AVX2_BMI2_FN inline void pack_step(uint8_t* out, const uint8_t* lanes, size_t s) {
    using Steps = FieldSteps<Bits>;
    typename Steps::Bits128 bits = 0;
    for (size_t w = 0; w < Steps::kWords; ++w) {
        uint64_t word;
        std::memcpy(&word, lanes + 8 * (Steps::kWords * s + w), 8);
        bits |= typename Steps::Bits128{_pext_u64(word, Steps::mask())} << (w * Steps::kWordBits);
    }
    std::memcpy(out + Steps::kBytes * s, &bits, Whole ? sizeof bits : Steps::kBytes);
}

template <int Bits, bool Whole>
AVX2_BMI2_FN inline void unpack_step(uint8_t* lanes, const uint8_t* in, size_t s) {
    using Steps = FieldSteps<Bits>;
    typename Steps::Bits128 bits;
    if constexpr (Whole) {
        std::memcpy(&bits, in + Steps::kBytes * s, sizeof bits);
    } else {
        // The whole width that ends at the end of the input, shifted down to
        // this step's first byte.
        constexpr size_t kLast = Steps::kCount * Steps::kBytes - sizeof bits;
        std::memcpy(&bits, in + kLast, sizeof bits);
        bits >>= 8 * (Steps::kBytes * s - kLast);
    }
    // Each scatter takes only the low bits it needs.
    for (size_t w = 0; w < Steps::kWords; ++w) {
        const uint64_t word = _pdep_u64(static_cast<uint64_t>(bits >> (w * Steps::kWordBits)), Steps::mask());
        std::memcpy(lanes + 8 * (Steps::kWords * s + w), &word, 8);
    }
}

template <int Bits>
AVX2_BMI2_FN void pack_fields_bmi2(uint8_t* out, const Poly& p, FieldForm form) {
    using Steps = FieldSteps<Bits>;
    alignas(32) uint8_t lanes[kN * Steps::kLaneBits / 8];
    narrow<Steps::kLaneBits>(lanes, p, form);
    size_t s = 0;
    for (; s < Steps::kCount - kTail<Bits>; ++s) pack_step<Bits, true>(out, lanes, s);
    for (; s < Steps::kCount; ++s) pack_step<Bits, false>(out, lanes, s);
    // The fields may be secret (s1, s2, t0).
    wipe_bytes(lanes, sizeof lanes);
}

template <int Bits>
AVX2_BMI2_FN void unpack_fields_bmi2(Poly& p, const uint8_t* in, FieldForm form) {
    using Steps = FieldSteps<Bits>;
    alignas(32) uint8_t lanes[kN * Steps::kLaneBits / 8];
    size_t s = 0;
    for (; s < Steps::kCount - kTail<Bits>; ++s) unpack_step<Bits, true>(lanes, in, s);
    for (; s < Steps::kCount; ++s) unpack_step<Bits, false>(lanes, in, s);
    widen<Steps::kLaneBits>(p, lanes, form);
    wipe_bytes(lanes, sizeof lanes);
}

}  // namespace

void unpack_z_head(Poly& z, std::span<const uint8_t, kZPolyBytes> in) { unpack_z_head_avx2(z, in.data()); }

template <int Bits>
void pack_fields(uint8_t* out, const Poly& p, FieldForm form) {
    pack_fields_bmi2<Bits>(out, p, form);
}

template <int Bits>
void unpack_fields(Poly& p, const uint8_t* in, FieldForm form) {
    unpack_fields_bmi2<Bits>(p, in, form);
}

}  // namespace kestrune::pqsig::avx2

#else

// Never called where the processor check cannot succeed; a call would be a
// bug, so it stops the program rather than give a wrong answer.
namespace kestrune::pqsig::avx2 {
void unpack_z_head(Poly&, std::span<const uint8_t, kZPolyBytes>) { __builtin_trap(); }
template <int Bits>
void pack_fields(uint8_t*, const Poly&, FieldForm) {
    __builtin_trap();
}
template <int Bits>
void unpack_fields(Poly&, const uint8_t*, FieldForm) {
    __builtin_trap();
}
}  // namespace kestrune::pqsig::avx2

#endif

namespace kestrune::pqsig::avx2 {
#define KESTRUNE_FIELD_WIDTH(Bits)                                     \
    template void pack_fields<Bits>(uint8_t*, const Poly&, FieldForm); \
    template void unpack_fields<Bits>(Poly&, const uint8_t*, FieldForm);
KESTRUNE_FIELD_WIDTH(3)
KESTRUNE_FIELD_WIDTH(4)
KESTRUNE_FIELD_WIDTH(10)
KESTRUNE_FIELD_WIDTH(13)
KESTRUNE_FIELD_WIDTH(20)
#undef KESTRUNE_FIELD_WIDTH
}  // namespace kestrune::pqsig::avx2
