// SHAKE128 and SHAKE256 over OpenSSL's EVP interface, with contexts owned by
// one signing, verifying or key-generation call (nothing is shared between threads).
// A failure inside OpenSSL zeroes the output and leaves ok() false; callers
// check ok() before trusting a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

using EVP_MD_CTX = struct evp_md_ctx_st;

namespace kestrune::pqsig {

enum class ShakeVariant { k128, k256 };

class Shake {
public:
    Shake();
    ~Shake();
    Shake(const Shake&) = delete;
    Shake& operator=(const Shake&) = delete;

    // out = the first out.size() bytes of SHAKE(concatenation of `input`).
    void digest(ShakeVariant variant, std::span<uint8_t> out, std::initializer_list<std::span<const uint8_t>> input);
    bool ok() const { return ok_; }

private:
    EVP_MD_CTX* context(ShakeVariant variant);

    EVP_MD_CTX* ctx128_ = nullptr;
    EVP_MD_CTX* ctx256_ = nullptr;
    bool ok_ = true;
};

// An XOF output stream of unbounded length read chunk by chunk, for rejection
// sampling. OpenSSL 3.0 squeezes only once per digest, so when the first
// chunk runs out the stream digests a longer prefix again and hands out its
// new tail (an XOF's output does not depend on the length asked for).
// A secret stream wipes its seed and output when it ends.
class XofStream {
public:
    static constexpr size_t kMaxSeedBytes = 66;
    static constexpr size_t kMaxFirstChunk = 840;
    enum class Wipe { no, yes };

    // first_chunk (at most kMaxFirstChunk) must be a multiple of every unit the caller reads in.
    XofStream(Shake& shake, ShakeVariant variant, std::span<const uint8_t> seed, size_t first_chunk, Wipe wipe);
    ~XofStream();
    XofStream(const XofStream&) = delete;
    XofStream& operator=(const XofStream&) = delete;

    // The next chunk: the first call gives first_chunk bytes, each later one
    // as many as have been handed out so far.
    std::span<const uint8_t> next();

private:
    Shake& shake_;
    ShakeVariant variant_;
    Wipe wipe_;
    uint8_t seed_[kMaxSeedBytes];
    size_t seed_len_;
    size_t first_chunk_;
    size_t produced_ = 0;
    uint8_t first_[kMaxFirstChunk];
    std::vector<uint8_t> longer_;  // only when the first chunk was not enough
};

}  // namespace kestrune::pqsig
