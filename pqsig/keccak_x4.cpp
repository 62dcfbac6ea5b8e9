#include "pqsig/keccak_x4.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KESTRUNE_KECCAK_X4 1
#endif

namespace kestrune::pqsig {
namespace {
std::atomic<bool> g_disabled{false};
}  // namespace

void keccak_x4_set_disabled(bool disabled) { g_disabled = disabled; }

#ifdef KESTRUNE_KECCAK_X4
namespace {

#define AVX2_FN __attribute__((target("avx2")))

constexpr size_t kLanes = 25;

// Rotation of lane i = x + 5y, from the (t+1)(t+2)/2 walk of the Keccak reference.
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

// pi moves lane (x, y) to (y, 2x + 3y).
constexpr std::array<size_t, kLanes> make_pi() {
    std::array<size_t, kLanes> p{};
    for (size_t x = 0; x < 5; ++x) {
        for (size_t y = 0; y < 5; ++y) p[x + 5 * y] = y + 5 * ((2 * x + 3 * y) % 5);
    }
    return p;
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
constexpr std::array<size_t, kLanes> kPi = make_pi();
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

// Every step is written as a fold over compile-time lane indices, so each
// rotation is an immediate and the whole round unrolls.
template <size_t X>
AVX2_FN inline void theta_column(__m256i* a, const __m256i* c) {
    const __m256i d = _mm256_xor_si256(c[(X + 4) % 5], rotate_left<1>(c[(X + 1) % 5]));
    for (size_t y = 0; y < 25; y += 5) a[X + y] = _mm256_xor_si256(a[X + y], d);
}

template <size_t... X>
AVX2_FN inline void theta(__m256i* a, std::index_sequence<X...>) {
    __m256i c[5];
    ((c[X] = xor5(a[X], a[X + 5], a[X + 10], a[X + 15], a[X + 20])), ...);
    (theta_column<X>(a, c), ...);
}

template <size_t... I>
AVX2_FN inline void rho_pi(const __m256i* a, __m256i* b, std::index_sequence<I...>) {
    ((b[kPi[I]] = rotate_left<kRho[I]>(a[I])), ...);
}

template <size_t I>
AVX2_FN inline __m256i chi_lane(const __m256i* b) {
    constexpr size_t row = I - I % 5;
    return _mm256_xor_si256(b[I], _mm256_andnot_si256(b[row + (I + 1) % 5], b[row + (I + 2) % 5]));
}

template <size_t... I>
AVX2_FN inline void chi(__m256i* a, const __m256i* b, std::index_sequence<I...>) {
    ((a[I] = chi_lane<I>(b)), ...);
}

// Keccak-f[1600] on four states; b is scratch of 25 lanes that the caller wipes.
AVX2_FN void permute(__m256i* a, __m256i* b) {
    for (const uint64_t rc : kRoundConstants) {
        theta(a, std::make_index_sequence<5>{});
        rho_pi(a, b, std::make_index_sequence<kLanes>{});
        chi(a, b, std::make_index_sequence<kLanes>{});
        a[0] = _mm256_xor_si256(a[0], _mm256_set1_epi64x(static_cast<long long>(rc)));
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

AVX2_FN void shake_x4_avx2(size_t rate, const std::array<const uint8_t*, 4>& in, size_t in_len,
                           const std::array<uint8_t*, 4>& out, size_t out_len) {
    __m256i a[kLanes];
    __m256i b[kLanes];
    for (__m256i& lane : a) lane = _mm256_setzero_si256();

    size_t offset = 0;
    for (; in_len - offset >= rate; offset += rate) {
        absorb_block(a, {in[0] + offset, in[1] + offset, in[2] + offset, in[3] + offset}, rate);
        permute(a, b);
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
    OPENSSL_cleanse(last, sizeof last);

    alignas(32) uint64_t lanes[4];
    for (size_t produced = 0; produced < out_len;) {
        permute(a, b);
        for (size_t lane = 0; lane < rate / 8 && produced < out_len; ++lane) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), a[lane]);
            const size_t n = std::min<size_t>(8, out_len - produced);
            for (size_t i = 0; i < 4; ++i) std::memcpy(out[i] + produced, &lanes[i], n);
            produced += n;
        }
    }
    OPENSSL_cleanse(lanes, sizeof lanes);
    OPENSSL_cleanse(a, sizeof a);
    OPENSSL_cleanse(b, sizeof b);
}

}  // namespace

bool keccak_x4_available() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available && !g_disabled.load(std::memory_order_relaxed);
}

void shake_x4(ShakeVariant variant, const std::array<const uint8_t*, 4>& in, size_t in_len,
              const std::array<uint8_t*, 4>& out, size_t out_len) {
    shake_x4_avx2(variant == ShakeVariant::k128 ? 168 : 136, in, in_len, out, out_len);
}

#else

bool keccak_x4_available() { return false; }

void shake_x4(ShakeVariant, const std::array<const uint8_t*, 4>&, size_t, const std::array<uint8_t*, 4>&, size_t) {}

#endif

}  // namespace kestrune::pqsig
