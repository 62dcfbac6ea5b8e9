// Constants of the number-theoretic transform shared by its portable, AVX2
// and AVX-512 forms, computed at compile time from q and the root of unity 1753.
#pragma once

#include <array>
#include <cstdint>

#include "pqsig/params.h"

namespace kestrune::pqsig::ntt_constants {

// q^-1 mod 2^32, by Newton's iteration (each step doubles the correct low bits).
constexpr uint32_t inverse_of_q_mod_2_32() {
    uint32_t inv = static_cast<uint32_t>(kQ);
    for (int i = 0; i < 5; ++i) inv *= 2u - static_cast<uint32_t>(kQ) * inv;
    return inv;
}
inline constexpr uint32_t kQInv = inverse_of_q_mod_2_32();
static_assert(static_cast<uint32_t>(kQ) * kQInv == 1u);

constexpr uint64_t pow_mod_q(uint64_t base, uint64_t exp) {
    uint64_t result = 1;
    base %= kQ;
    while (exp != 0) {
        if (exp & 1) result = result * base % kQ;
        base = base * base % kQ;
        exp >>= 1;
    }
    return result;
}

constexpr int32_t centred(uint64_t a) {
    const auto r = static_cast<int32_t>(a % kQ);
    return r > kQ / 2 ? r - kQ : r;
}

inline constexpr uint64_t kMont = (uint64_t{1} << 32) % kQ;  // 2^32 mod q
inline constexpr uint64_t kRootOfUnity = 1753;               // a primitive 512th root of unity mod q
static_assert(pow_mod_q(kRootOfUnity, 256) == kQ - 1, "1753 must have order 512");

constexpr uint32_t bit_reverse8(uint32_t x) {
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((x >> i) & 1u) << (7 - i);
    return r;
}

// zeta^BitRev8(m) * 2^32 mod q, centred: the twiddle factors in Montgomery form.
constexpr std::array<int32_t, kN> make_zetas() {
    std::array<int32_t, kN> z{};
    for (uint32_t m = 0; m < kN; ++m) z[m] = centred(pow_mod_q(kRootOfUnity, bit_reverse8(m)) * kMont);
    return z;
}
inline constexpr std::array<int32_t, kN> kZetas = make_zetas();

// 2^64 / 256 mod q: scales the inverse transform by 1/256 and leaves one factor 2^32.
inline constexpr int32_t kInvNttScale = centred(kMont * kMont % kQ * pow_mod_q(256, kQ - 2));

// The last inverse level's twiddle factor (-kZetas[1]) with the scaling folded
// in: both in Montgomery form, so their product carries one factor 2^32.
inline constexpr int32_t kInvNttLastScaledZeta =
    centred((kQ - kZetas[1]) % kQ * static_cast<uint64_t>(kInvNttScale + kQ) % kQ * pow_mod_q(kMont, kQ - 2));

}  // namespace kestrune::pqsig::ntt_constants
