#include "pqsig/poly.h"

namespace kestrune::pqsig {
namespace {

// q^-1 mod 2^32, by Newton's iteration (each step doubles the correct low bits).
constexpr uint32_t inverse_of_q_mod_2_32() {
    uint32_t inv = static_cast<uint32_t>(kQ);
    for (int i = 0; i < 5; ++i) inv *= 2u - static_cast<uint32_t>(kQ) * inv;
    return inv;
}
constexpr uint32_t kQInv = inverse_of_q_mod_2_32();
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

constexpr uint64_t kMont = (uint64_t{1} << 32) % kQ;  // 2^32 mod q
constexpr uint64_t kRootOfUnity = 1753;                // a primitive 512th root of unity mod q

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
constexpr std::array<int32_t, kN> kZetas = make_zetas();
static_assert(pow_mod_q(kRootOfUnity, 256) == kQ - 1, "1753 must have order 512");

// 2^64 / 256 mod q: scales the inverse transform by 1/256 and leaves one factor 2^32.
constexpr int32_t kInvNttScale = centred(kMont * kMont % kQ * pow_mod_q(256, kQ - 2));

}  // namespace

int32_t montgomery_reduce(int64_t a) {
    const auto t = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a)) * kQInv);
    return static_cast<int32_t>((a - static_cast<int64_t>(t) * kQ) >> 32);
}

int32_t reduce32(int32_t a) {
    const int32_t quotient = (a + (1 << 22)) >> 23;
    return a - quotient * kQ;
}

int32_t add_q_if_negative(int32_t a) { return a + ((a >> 31) & kQ); }

int32_t freeze(int32_t a) { return add_q_if_negative(reduce32(a)); }

void reduce32(Poly& a) {
    for (int32_t& x : a) x = reduce32(x);
}

void freeze(Poly& a) {
    for (int32_t& x : a) x = freeze(x);
}

void ntt(Poly& a) {
    size_t m = 0;
    for (size_t len = 128; len > 0; len >>= 1) {
        for (size_t start = 0; start < kN; start += 2 * len) {
            const int64_t zeta = kZetas[++m];
            for (size_t j = start; j < start + len; ++j) {
                const int32_t t = montgomery_reduce(zeta * a[j + len]);
                a[j + len] = a[j] - t;
                a[j] = a[j] + t;
            }
        }
    }
}

void inv_ntt_to_mont(Poly& a) {
    size_t m = kN;
    for (size_t len = 1; len < kN; len <<= 1) {
        for (size_t start = 0; start < kN; start += 2 * len) {
            const int64_t zeta = -kZetas[--m];
            for (size_t j = start; j < start + len; ++j) {
                const int32_t t = a[j];
                a[j] = t + a[j + len];
                a[j + len] = montgomery_reduce(zeta * (t - a[j + len]));
            }
        }
    }
    for (int32_t& x : a) x = montgomery_reduce(int64_t{kInvNttScale} * x);
}

void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) {
    for (size_t i = 0; i < kN; ++i) c[i] = montgomery_reduce(int64_t{a[i]} * b[i]);
}

void matrix_vector_montgomery(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v) {
    // The seven products of a row stay below 7 * 9q^2 < 2^31 q, so one
    // Montgomery reduction per coefficient suffices.
    for (size_t row = 0; row < kK; ++row) {
        for (size_t i = 0; i < kN; ++i) {
            int64_t sum = 0;
            for (size_t col = 0; col < kL; ++col) sum += int64_t{a[row][col][i]} * v[col][i];
            out[row][i] = montgomery_reduce(sum);
        }
    }
}

bool all_below(const Poly& a, int32_t bound) {
    int32_t violation = 0;
    for (const int32_t x : a) {
        const int32_t sign = x >> 31;
        const int32_t magnitude = (x ^ sign) - sign;
        violation |= (bound - 1 - magnitude);  // negative exactly when magnitude >= bound
    }
    return violation >= 0;
}

}  // namespace kestrune::pqsig
