#include "pqsig/sampling.h"

#include <algorithm>
#include <array>

#include "pqsig/ball_sampler.h"
#include "pqsig/bounded_candidates.h"
#include "pqsig/declassify.h"
#include "pqsig/keccak_x4.h"
#include "pqsig/packing.h"
#include "pqsig/rejection_avx2.h"
#include "pqsig/rejection_avx512.h"
#include "pqsig/simd.h"
#include "pqsig/uniform_candidates.h"
#include "pqsig/wiped.h"

namespace kestrune::pqsig {
namespace {

constexpr size_t kShake128Rate = 168;
constexpr size_t kShake256Rate = 136;

// Five SHAKE128 blocks hold 280 three-byte candidates; 256 of them are
// accepted unless rejections are extraordinarily frequent.
constexpr size_t kUniformBytes = 5 * kShake128Rate;
// Two SHAKE256 blocks hold 544 half-byte candidates for 256 coefficients.
constexpr size_t kBoundedBytes = 2 * kShake256Rate;

// Appends to p (from index `filled`) the coefficients below q read from
// three-byte groups of `bytes`; returns the new count.
size_t take_uniform(Poly& p, size_t filled, std::span<const uint8_t> bytes) {
    if (filled == 0 && avx512_enabled()) return avx512::take_uniform(p, bytes);
    if (filled == 0 && avx2_enabled()) return avx2::take_uniform(p, bytes);
    return take_uniform_candidates(p.data(), filled, bytes);
}

// Appends coefficients in [-eta, eta] read from the half-bytes of `bytes`.
size_t take_bounded(Poly& p, size_t filled, std::span<const uint8_t> bytes) {
    if (filled == 0 && avx2_enabled()) return avx2::take_bounded(p, bytes);
    return take_bounded_candidates(p.data(), filled, bytes);
}

using Take = size_t (*)(Poly&, size_t, std::span<const uint8_t>);

// Samples p from the stream SHAKE(seed), reading `first` bytes and more if needed.
void sample_stream(Shake& shake, ShakeVariant variant, Poly& p, std::span<const uint8_t> seed, size_t first,
                   XofStream::Wipe wipe, Take take) {
    XofStream stream(shake, variant, seed, first, wipe);
    size_t filled = 0;
    while (filled < kN) filled = take(p, filled, stream.next());
}

// Up to eight independent SHAKE computations with inputs of one length.
struct Batch {
    static constexpr size_t kMaxSize = 8;
    size_t size = 0;
    size_t seed_len = 0;
    size_t out_len = 0;
    uint8_t seed[kMaxSize][XofStream::kMaxSeedBytes];
    uint8_t out[kMaxSize][XofStream::kMaxFirstChunk];
};

// How many streams run side by side on the widest path in force.
size_t batch_width() {
    if (avx512_enabled()) return 8;
    return avx2_enabled() ? 4 : 1;
}

// Runs the batch W-way: lanes past b.size hash a copy of the first seed and
// their output is ignored.
template <size_t W>
void run_lanes(ShakeVariant variant, Batch& b, XofStream::Wipe wipe) {
    std::array<const uint8_t*, W> in{};
    std::array<uint8_t*, W> out{};
    for (size_t i = 0; i < W; ++i) {
        in[i] = b.seed[i < b.size ? i : 0];
        out[i] = b.out[i];
    }
    if constexpr (W == 8) {
        shake_x8(variant, in, b.seed_len, out, b.out_len, wipe == XofStream::Wipe::yes);
    } else {
        shake_x4(variant, in, b.seed_len, out, b.out_len, wipe == XofStream::Wipe::yes);
    }
}

// Side by side as `width` (from batch_width) allows, else one by one. A batch
// of at most four runs four-way even on the eight-way path.
void run_batch(Shake& shake, ShakeVariant variant, Batch& b, size_t width, XofStream::Wipe wipe) {
    if (width == 8 && b.size > 4) return run_lanes<8>(variant, b, wipe);
    if (width >= 4 && b.size > 1) return run_lanes<4>(variant, b, wipe);
    for (size_t i = 0; i < b.size; ++i) {
        shake.digest(variant, std::span<uint8_t>(b.out[i], b.out_len),
                     {std::span<const uint8_t>(b.seed[i], b.seed_len)});
    }
}

// Runs SHAKE on the seeds prefix || two_bytes(suffix(i)) for i < count, as
// many at a time as the path in force allows, and hands each output to
// consume(i, seed, output).
template <class Suffix, class Consume>
void for_each_stream(Shake& shake, ShakeVariant variant, size_t count, std::span<const uint8_t> prefix, Suffix suffix,
                     size_t out_len, XofStream::Wipe wipe, Consume consume) {
    Batch b;
    b.seed_len = prefix.size() + 2;
    b.out_len = out_len;
    const size_t width = batch_width();
    for (size_t start = 0; start < count; start += width) {
        b.size = std::min(width, count - start);
        for (size_t i = 0; i < b.size; ++i) {
            std::copy(prefix.begin(), prefix.end(), b.seed[i]);
            const uint16_t s = suffix(start + i);
            b.seed[i][prefix.size()] = static_cast<uint8_t>(s & 0xff);
            b.seed[i][prefix.size() + 1] = static_cast<uint8_t>(s >> 8);
        }
        run_batch(shake, variant, b, width, wipe);
        for (size_t i = 0; i < b.size; ++i) {
            consume(start + i, std::span<const uint8_t>(b.seed[i], b.seed_len),
                    std::span<const uint8_t>(b.out[i], out_len));
        }
    }
    if (wipe == XofStream::Wipe::yes) {
        // Idle lanes hashed a copy of a secret seed too.
        for (size_t i = 0; i < width; ++i) {
            wipe_bytes(b.seed[i], b.seed_len);
            wipe_bytes(b.out[i], b.out_len);
        }
    }
}

// Samples polys(i) for i < count by rejection from its stream; a stream whose
// first bytes do not suffice (rare) is read again, longer, on its own.
template <class Target, class Suffix>
void sample_many(Shake& shake, ShakeVariant variant, size_t count, std::span<const uint8_t> prefix, Suffix suffix,
                 size_t first, XofStream::Wipe wipe, Take take, Target polys) {
    for_each_stream(shake, variant, count, prefix, suffix, first, wipe,
                    [&](size_t i, std::span<const uint8_t> seed, std::span<const uint8_t> bytes) {
                        Poly& p = polys(i);
                        if (take(p, 0, bytes) < kN) sample_stream(shake, variant, p, seed, first, wipe, take);
                    });
}

}  // namespace

void expand_a(Shake& shake, PolyMatrix& a, std::span<const uint8_t, kSeedBytes> rho) {
    // Entry (row, col) is seeded with rho || col || row.
    sample_many(
        shake, ShakeVariant::k128, kK * kL, rho,
        [](size_t i) { return static_cast<uint16_t>((i % kL) | ((i / kL) << 8)); }, kUniformBytes, XofStream::Wipe::no,
        take_uniform, [&](size_t i) -> Poly& { return a[i / kL][i % kL]; });
}

void expand_s(Shake& shake, PolyVecL& s1, PolyVecK& s2, std::span<const uint8_t, kRhoPrimeBytes> rho_prime) {
    sample_many(
        shake, ShakeVariant::k256, kL + kK, rho_prime, [](size_t i) { return static_cast<uint16_t>(i); }, kBoundedBytes,
        XofStream::Wipe::yes, take_bounded, [&](size_t i) -> Poly& { return i < kL ? s1[i] : s2[i - kL]; });
}

void expand_mask(Shake& shake, PolyVecL& y, std::span<const uint8_t, kRhoPrimeBytes> rho_second, uint16_t kappa) {
    for_each_stream(
        shake, ShakeVariant::k256, kL, rho_second, [kappa](size_t i) { return static_cast<uint16_t>(kappa + i); },
        kZPolyBytes, XofStream::Wipe::yes,
        [&](size_t i, std::span<const uint8_t>, std::span<const uint8_t> bytes) {
            unpack_z(y[i], bytes.first<kZPolyBytes>());
        });
}

void sample_in_ball(Shake& shake, Poly& c, std::span<const uint8_t, kCTildeBytes> c_tilde) {
    XofStream stream(shake, ShakeVariant::k256, c_tilde, kShake256Rate, XofStream::Wipe::yes);
    std::span<const uint8_t> chunk = stream.next();
    uint64_t signs = 0;
    for (size_t i = 0; i < 8; ++i) signs |= uint64_t{chunk[i]} << (8 * i);
    BallSampler sampler(signs);
    sampler.take(chunk.subspan(8));
    while (!declassified(sampler.complete())) sampler.take(stream.next());
    sampler.finish(c);
}

}  // namespace kestrune::pqsig
