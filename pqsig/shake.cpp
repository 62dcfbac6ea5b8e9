/*
 * Computes SHAKE128 and SHAKE256 either through two OpenSSL EVP contexts owned by each Shake
 * object or, when the AVX-512 path is enabled, through a one-shot vector routine. Every digest
 * hashes its whole input and squeezes its output in a single call. XofStream builds an unbounded
 * stream on top of that: it keeps its own copy of the seed, and each time more bytes are needed it
 * rehashes the seed for twice the length and hands out only the new tail. A stream holds a
 * reference to its Shake, which must outlive it, and shares that object's sticky ok_ flag.
 */
#include "pqsig/shake.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "pqsig/avx2_target.h"
#include "pqsig/keccak_paths.h"
#include "pqsig/simd.h"
#include "pqsig/wiped.h"

namespace kestrune::pqsig {
namespace {

// Fetched once per process; the provider's method objects are immutable and
// safe to share between threads.
const EVP_MD* shake_md(ShakeVariant variant) {
    static const EVP_MD* const md128 = EVP_MD_fetch(nullptr, "SHAKE128", nullptr);
    static const EVP_MD* const md256 = EVP_MD_fetch(nullptr, "SHAKE256", nullptr);
    return variant == ShakeVariant::k128 ? md128 : md256;
}

}  // namespace

Shake::Shake() : ctx128_(EVP_MD_CTX_new()), ctx256_(EVP_MD_CTX_new()) {
    ok_ = ctx128_ != nullptr && ctx256_ != nullptr;
}

Shake::~Shake() {
    EVP_MD_CTX_free(ctx128_);
    EVP_MD_CTX_free(ctx256_);
}

EVP_MD_CTX* Shake::context(ShakeVariant variant) { return variant == ShakeVariant::k128 ? ctx128_ : ctx256_; }

void Shake::digest(ShakeVariant variant, std::span<uint8_t> out,
                   std::initializer_list<std::span<const uint8_t>> input) {
#ifdef KESTRUNE_AVX2_BUILD
    if (avx512_enabled()) {
        // A permutation in vector registers with three-input logic and
        // rotates runs a little ahead of OpenSSL's scalar one, and the EVP
        // layer's work per call goes too.
        avx512::shake_one(variant == ShakeVariant::k128 ? 168 : 136, input, out.data(), out.size());
        return;
    }
#endif
    EVP_MD_CTX* ctx = context(variant);
    const EVP_MD* md = shake_md(variant);
    // Once ok_ is false, every later digest on this object skips OpenSSL entirely and returns
    // zeros.
    bool good = ok_ && md != nullptr && EVP_DigestInit_ex2(ctx, md, nullptr) == 1;
    for (const auto piece : input) {
        // Empty pieces are skipped, and after the first failure the remaining pieces are not
        // absorbed.
        if (good && !piece.empty()) good = EVP_DigestUpdate(ctx, piece.data(), piece.size()) == 1;
    }
    good = good && EVP_DigestFinalXOF(ctx, out.data(), out.size()) == 1;
    if (!good) {
        ok_ = false;
        // Zeroing means a caller never reads stale bytes from an earlier call, and ok_ stays false
        // for the rest of the object's life.
        std::fill(out.begin(), out.end(), uint8_t{0});
    }
}

// A seed longer than kMaxSeedBytes is cut to its first 66 bytes, and first_chunk is capped at 840.
XofStream::XofStream(Shake& shake, ShakeVariant variant, std::span<const uint8_t> seed, size_t first_chunk, Wipe wipe)
    : shake_(shake), variant_(variant), wipe_(wipe), seed_len_(std::min(seed.size(), kMaxSeedBytes)),
      first_chunk_(std::min(first_chunk, kMaxFirstChunk)) {
    std::memcpy(seed_, seed.data(), seed_len_);
}

XofStream::~XofStream() {
    if (wipe_ == Wipe::no) return;
    wipe_bytes(seed_, sizeof seed_);
    // Only the first first_chunk_ bytes of first_ were ever written, so only those are wiped.
    wipe_bytes(first_, first_chunk_);
    if (!longer_.empty()) wipe_bytes(longer_.data(), longer_.size());
}

std::span<const uint8_t> XofStream::next() {
    const std::span<const uint8_t> seed(seed_, seed_len_);
    if (produced_ == 0) {
        produced_ = first_chunk_;
        shake_.digest(variant_, std::span<uint8_t>(first_, first_chunk_), {seed});
        return {first_, first_chunk_};
    }
    // Worked example with first_chunk 840: the first call returns bytes 0..839, the next digests
    // 1680 and returns 840..1679, and the one after digests 3360 and returns 1680..3359.
    const size_t total = 2 * produced_;
    // Growing the vector may move it to a new buffer and free the old one unzeroed, so a secret
    // stream clears the old output first.
    if (!longer_.empty() && wipe_ == Wipe::yes) wipe_bytes(longer_.data(), longer_.size());
    longer_.resize(total);
    shake_.digest(variant_, longer_, {seed});
    // The tail points into longer_ and stays valid only until the next call to next() or until the
    // stream is destroyed.
    const std::span<const uint8_t> tail(longer_.data() + produced_, total - produced_);
    produced_ = total;
    return tail;
}

}  // namespace kestrune::pqsig
