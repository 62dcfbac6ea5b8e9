#include "pqsig/sampling.h"

#include <openssl/crypto.h>

#include "pqsig/packing.h"

namespace kestrune::pqsig {
namespace {

constexpr size_t kShake128Rate = 168;
constexpr size_t kShake256Rate = 136;

// Five SHAKE128 blocks hold 280 three-byte candidates; 256 of them are
// accepted unless rejections are extraordinarily frequent.
void rej_ntt_poly(Shake& shake, Poly& out, std::span<const uint8_t> seed) {
    XofStream stream(shake, ShakeVariant::k128, seed, 5 * kShake128Rate, XofStream::Wipe::no);
    size_t filled = 0;
    while (filled < kN) {
        const std::span<const uint8_t> chunk = stream.next();
        for (size_t i = 0; i + 3 <= chunk.size() && filled < kN; i += 3) {
            const int32_t z = chunk[i] | (chunk[i + 1] << 8) | ((chunk[i + 2] & 0x7f) << 16);
            if (z < kQ) out[filled++] = z;
        }
    }
}

// Each byte gives two candidate half-bytes; values 0..14 map to 2 - (b mod 5).
// Two SHAKE256 blocks (544 candidates) nearly always suffice for 256.
void rej_bounded_poly(Shake& shake, Poly& out, std::span<const uint8_t> seed) {
    XofStream stream(shake, ShakeVariant::k256, seed, 2 * kShake256Rate, XofStream::Wipe::yes);
    size_t filled = 0;
    while (filled < kN) {
        const std::span<const uint8_t> chunk = stream.next();
        for (size_t i = 0; i < chunk.size() && filled < kN; ++i) {
            const int32_t halves[2] = {chunk[i] & 0x0f, chunk[i] >> 4};
            for (const int32_t b : halves) {
                if (b < 15 && filled < kN) out[filled++] = kEta - (b % 5);
            }
        }
    }
}

}  // namespace

void expand_a(Shake& shake, PolyMatrix& a, std::span<const uint8_t, kSeedBytes> rho) {
    uint8_t seed[kSeedBytes + 2];
    std::copy(rho.begin(), rho.end(), seed);
    for (size_t row = 0; row < kK; ++row) {
        for (size_t col = 0; col < kL; ++col) {
            seed[kSeedBytes] = static_cast<uint8_t>(col);
            seed[kSeedBytes + 1] = static_cast<uint8_t>(row);
            rej_ntt_poly(shake, a[row][col], seed);
        }
    }
}

void expand_s(Shake& shake, PolyVecL& s1, PolyVecK& s2, std::span<const uint8_t, kRhoPrimeBytes> rho_prime) {
    uint8_t seed[kRhoPrimeBytes + 2];
    std::copy(rho_prime.begin(), rho_prime.end(), seed);
    for (size_t r = 0; r < kL + kK; ++r) {
        seed[kRhoPrimeBytes] = static_cast<uint8_t>(r);
        seed[kRhoPrimeBytes + 1] = 0;
        rej_bounded_poly(shake, r < kL ? s1[r] : s2[r - kL], seed);
    }
    OPENSSL_cleanse(seed, sizeof seed);
}

void expand_mask(Shake& shake, PolyVecL& y, std::span<const uint8_t, kRhoPrimeBytes> rho_second, uint16_t kappa) {
    uint8_t seed[kRhoPrimeBytes + 2];
    uint8_t bytes[kZPolyBytes];
    std::copy(rho_second.begin(), rho_second.end(), seed);
    for (size_t r = 0; r < kL; ++r) {
        const auto counter = static_cast<uint16_t>(kappa + r);
        seed[kRhoPrimeBytes] = static_cast<uint8_t>(counter & 0xff);
        seed[kRhoPrimeBytes + 1] = static_cast<uint8_t>(counter >> 8);
        shake.digest(ShakeVariant::k256, bytes, {seed});
        unpack_z(y[r], bytes);
    }
    OPENSSL_cleanse(seed, sizeof seed);
    OPENSSL_cleanse(bytes, sizeof bytes);
}

void sample_in_ball(Shake& shake, Poly& c, std::span<const uint8_t, kCTildeBytes> c_tilde) {
    XofStream stream(shake, ShakeVariant::k256, c_tilde, kShake256Rate, XofStream::Wipe::no);
    std::span<const uint8_t> chunk = stream.next();
    uint64_t signs = 0;
    for (size_t i = 0; i < 8; ++i) signs |= uint64_t{chunk[i]} << (8 * i);
    size_t pos = 8;
    c.fill(0);
    for (size_t i = kN - static_cast<size_t>(kTau); i < kN; ++i) {
        size_t j = 0;
        do {
            if (pos == chunk.size()) {
                chunk = stream.next();
                pos = 0;
            }
            j = chunk[pos++];
        } while (j > i);
        c[i] = c[j];
        c[j] = 1 - 2 * static_cast<int32_t>(signs & 1);
        signs >>= 1;
    }
}

}  // namespace kestrune::pqsig
