#include "pqsig/packing_avx2.h"

#include "pqsig/avx2_lanes.h"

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

}  // namespace

void unpack_z_head(Poly& z, std::span<const uint8_t, kZPolyBytes> in) { unpack_z_head_avx2(z, in.data()); }

}  // namespace kestrune::pqsig::avx2

#else

namespace kestrune::pqsig::avx2 {
void unpack_z_head(Poly&, std::span<const uint8_t, kZPolyBytes>) {}
}  // namespace kestrune::pqsig::avx2

#endif
