#include "pqsig/keccak_x4.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "pqsig/avx2_target.h"

namespace kestrune::pqsig {

#ifdef KESTRUNE_AVX2_BUILD
namespace {

constexpr size_t kLanes = 25;

// Rotation of lane i = x + 5y: the offsets (t+1)(t+2)/2 along the walk that defines rho.
constexpr std::array<int, kLanes> make_rho() {
    std::array<int, kLanes> r{};
    size_t x = 1, y = 0;
    for (int t = 0; t < 24; ++t) {
        r[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
        const size_t next_y = (2 * x + 3 * y) % 5;
        x = y;
        y = next_y;
    }
    return r;
}

// Round constants from the degree-8 LFSR x^8 + x^6 + x^5 + x^4 + 1.
constexpr std::array<uint64_t, 24> make_round_constants() {
    std::array<uint64_t, 24> rc{};
    uint8_t lfsr = 1;
    for (size_t round = 0; round < 24; ++round) {
        for (int j = 0; j < 7; ++j) {
            if (lfsr & 1) rc[round] |= uint64_t{1} << ((1 << j) - 1);
            lfsr = static_cast<uint8_t>((lfsr << 1) ^ ((lfsr & 0x80) ? 0x71 : 0));
        }
    }
    return rc;
}

constexpr std::array<int, kLanes> kRho = make_rho();
constexpr std::array<uint64_t, 24> kRoundConstants = make_round_constants();
static_assert(kRoundConstants[0] == 1 && kRoundConstants[23] == 0x8000000080008008ull);
static_assert(kRho[1] == 1 && kRho[24] == 14);

template <int N>
AVX2_FN inline __m256i rotate_left(__m256i v) {
    if constexpr (N == 0) {
        return v;
    } else {
        return _mm256_or_si256(_mm256_slli_epi64(v, N), _mm256_srli_epi64(v, 64 - N));
    }
}

AVX2_FN inline __m256i xor5(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)), e);
}

// pi moves lane (x, y) to (y, 2x + 3y); this is the lane that lands on (x', y').
constexpr size_t source_lane(size_t xp, size_t yp) { return (3 * (yp + 2 * xp)) % 5 + 5 * xp; }

// One output plane (row y' of five lanes): theta's column parity, rho, pi and
// chi fused, so that only a handful of lanes are live at once. Written as
// folds over compile-time indices so that every rotation is an immediate.
template <size_t Y, size_t... X>
AVX2_FN inline void plane(const __m256i* a, __m256i* out, const __m256i* d, std::index_sequence<X...>) {
    const __m256i b[5] = {
        rotate_left<kRho[source_lane(X, Y)]>(_mm256_xor_si256(a[source_lane(X, Y)], d[source_lane(X, Y) % 5]))...};
    ((out[X + 5 * Y] = _mm256_xor_si256(b[X], _mm256_andnot_si256(b[(X + 1) % 5], b[(X + 2) % 5]))), ...);
}

template <size_t... Y>
AVX2_FN inline void planes(const __m256i* a, __m256i* out, const __m256i* d, std::index_sequence<Y...>) {
    (plane<Y>(a, out, d, std::make_index_sequence<5>{}), ...);
}

template <size_t... X>
AVX2_FN inline void theta_parity(const __m256i* a, __m256i* d, std::index_sequence<X...>) {
    __m256i c[5];
    ((c[X] = xor5(a[X], a[X + 5], a[X + 10], a[X + 15], a[X + 20])), ...);
    ((d[X] = _mm256_xor_si256(c[(X + 4) % 5], rotate_left<1>(c[(X + 1) % 5]))), ...);
}

// One round from a into out.
AVX2_FN inline void round(const __m256i* a, __m256i* out, uint64_t rc) {
    __m256i d[5];
    theta_parity(a, d, std::make_index_sequence<5>{});
    planes(a, out, d, std::make_index_sequence<5>{});
    out[0] = _mm256_xor_si256(out[0], _mm256_set1_epi64x(static_cast<long long>(rc)));
}

// Keccak-f[1600] on four states, alternating between the state and the
// scratch lanes (24 rounds, so the result lands back in the state).
AVX2_FN void permute(__m256i* state, __m256i* scratch) {
    for (size_t r = 0; r < kRoundConstants.size(); r += 2) {
        round(state, scratch, kRoundConstants[r]);
        round(scratch, state, kRoundConstants[r + 1]);
    }
}

inline long long load_lane(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return static_cast<long long>(v);
}

// XORs one rate-sized block of each of the four inputs into the state.
AVX2_FN void absorb_block(__m256i* a, const std::array<const uint8_t*, 4>& block, size_t rate) {
    for (size_t lane = 0; lane < rate / 8; ++lane) {
        const size_t at = 8 * lane;
        a[lane] = _mm256_xor_si256(a[lane], _mm256_set_epi64x(load_lane(block[3] + at), load_lane(block[2] + at),
                                                              load_lane(block[1] + at), load_lane(block[0] + at)));
    }
}

// Writes lanes [first, first + 4) of the four states to out[i] + offset,
// 32 bytes per output, after a 4x4 transpose of 64-bit words.
AVX2_FN void squeeze_four_lanes(const __m256i* a, size_t first, const std::array<uint8_t*, 4>& out, size_t offset) {
    const __m256i lo01 = _mm256_unpacklo_epi64(a[first], a[first + 1]);
    const __m256i hi01 = _mm256_unpackhi_epi64(a[first], a[first + 1]);
    const __m256i lo23 = _mm256_unpacklo_epi64(a[first + 2], a[first + 3]);
    const __m256i hi23 = _mm256_unpackhi_epi64(a[first + 2], a[first + 3]);
    const __m256i words[4] = {_mm256_permute2x128_si256(lo01, lo23, 0x20), _mm256_permute2x128_si256(hi01, hi23, 0x20),
                              _mm256_permute2x128_si256(lo01, lo23, 0x31), _mm256_permute2x128_si256(hi01, hi23, 0x31)};
    for (size_t i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[i] + offset), words[i]);
}

AVX2_FN void shake_x4_avx2(size_t rate, const std::array<const uint8_t*, 4>& in, size_t in_len,
                           const std::array<uint8_t*, 4>& out, size_t out_len, bool wipe) {
    __m256i a[kLanes];
    __m256i scratch[kLanes];
    for (__m256i& lane : a) lane = _mm256_setzero_si256();

    size_t offset = 0;
    for (; in_len - offset >= rate; offset += rate) {
        absorb_block(a, {in[0] + offset, in[1] + offset, in[2] + offset, in[3] + offset}, rate);
        permute(a, scratch);
    }
    // The last, partial block with SHAKE's domain bits and the final pad bit.
    uint8_t last[4][200] = {};
    const size_t rest = in_len - offset;
    for (size_t i = 0; i < 4; ++i) {
        if (rest != 0) std::memcpy(last[i], in[i] + offset, rest);
        last[i][rest] ^= 0x1f;
        last[i][rate - 1] ^= 0x80;
    }
    absorb_block(a, {last[0], last[1], last[2], last[3]}, rate);

    alignas(32) uint64_t lanes[4];
    const size_t lanes_per_block = rate / 8;
    for (size_t produced = 0; produced < out_len;) {
        permute(a, scratch);
        size_t lane = 0;
        for (; lane + 4 <= lanes_per_block && out_len - produced >= 32; lane += 4, produced += 32) {
            squeeze_four_lanes(a, lane, out, produced);
        }
        for (; lane < lanes_per_block && produced < out_len; ++lane) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), a[lane]);
            const size_t n = std::min<size_t>(8, out_len - produced);
            for (size_t i = 0; i < 4; ++i) std::memcpy(out[i] + produced, &lanes[i], n);
            produced += n;
        }
    }
    if (wipe) {
        OPENSSL_cleanse(last, sizeof last);
        OPENSSL_cleanse(lanes, sizeof lanes);
        OPENSSL_cleanse(a, sizeof a);
        OPENSSL_cleanse(scratch, sizeof scratch);
    }
}

}  // namespace

void shake_x4(ShakeVariant variant, const std::array<const uint8_t*, 4>& in, size_t in_len,
              const std::array<uint8_t*, 4>& out, size_t out_len, bool wipe) {
    shake_x4_avx2(variant == ShakeVariant::k128 ? 168 : 136, in, in_len, out, out_len, wipe);
}

#else

void shake_x4(ShakeVariant, const std::array<const uint8_t*, 4>&, size_t, const std::array<uint8_t*, 4>&, size_t,
              bool) {}

#endif

}  // namespace kestrune::pqsig
