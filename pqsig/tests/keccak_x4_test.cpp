// Every SHAKE path must give exactly OpenSSL's bytes: the single digest on
// each path (over inputs in pieces), and the four- and eight-way forms on
// each lane, across block boundaries of input and output and for inputs
// that differ per lane.
#include "pqsig/keccak_x4.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "pqsig/tests/signature_paths.h"

namespace kestrune::testsupport {
namespace {

using pqsig::Shake;
using pqsig::ShakeVariant;
using Bytes = std::vector<uint8_t>;

constexpr size_t kInputLengths[] = {0, 1, 34, 66, 135, 136, 167, 168, 169, 400};
constexpr size_t kOutputLengths[] = {1, 7, 33, 65, 136, 168, 640, 1000};

// The reference: OpenSSL's own SHAKE, called directly.
Bytes openssl_shake(ShakeVariant variant, const Bytes& in, size_t out_len) {
    Bytes out(out_len);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool done =
        EVP_DigestInit_ex(ctx, variant == ShakeVariant::k128 ? EVP_shake128() : EVP_shake256(), nullptr) == 1 &&
        EVP_DigestUpdate(ctx, in.data(), in.size()) == 1 && EVP_DigestFinalXOF(ctx, out.data(), out.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EXPECT_TRUE(done);
    return out;
}

Bytes input(size_t length, size_t salt) {
    Bytes in;
    for (size_t i = 0; i < length; ++i) in.push_back(static_cast<uint8_t>(i * 7 + salt * 31 + 1));
    return in;
}

// Runs SHAKE on W inputs at once through `many` and checks each lane against OpenSSL.
template <size_t W, class Many>
void expect_lanes_match_openssl(Many many) {
    for (const ShakeVariant variant : {ShakeVariant::k128, ShakeVariant::k256}) {
        for (const size_t in_len : kInputLengths) {
            for (const size_t out_len : kOutputLengths) {
                SCOPED_TRACE("in " + std::to_string(in_len) + ", out " + std::to_string(out_len));
                Bytes in[W], out[W];
                std::array<const uint8_t*, W> in_ptrs{};
                std::array<uint8_t*, W> out_ptrs{};
                for (size_t lane = 0; lane < W; ++lane) {
                    in[lane] = input(in_len, lane);
                    out[lane].assign(out_len, 0);
                    in_ptrs[lane] = in[lane].data();
                    out_ptrs[lane] = out[lane].data();
                }
                many(variant, in_ptrs, in_len, out_ptrs, out_len, true);
                for (size_t lane = 0; lane < W; ++lane) {
                    EXPECT_EQ(out[lane], openssl_shake(variant, in[lane], out_len)) << "lane " << lane;
                }
            }
        }
    }
}

class KeccakPaths : public OnEachSignaturePath {};

TEST_P(KeccakPaths, DigestOfPiecesMatchesOpenSsl) {
    Shake shake;
    for (const ShakeVariant variant : {ShakeVariant::k128, ShakeVariant::k256}) {
        for (const size_t in_len : {size_t{0}, size_t{100}, size_t{136}, size_t{168}, size_t{2592}}) {
            const Bytes in = input(in_len, 3);
            // Split points on, before and after a block boundary, and pieces of every size.
            for (const size_t split : {size_t{0}, size_t{1}, size_t{64}, size_t{135}, size_t{136}, size_t{168}}) {
                if (split > in_len) continue;
                SCOPED_TRACE("in " + std::to_string(in_len) + ", split " + std::to_string(split));
                const std::span<const uint8_t> all(in);
                for (const size_t out_len : {size_t{32}, size_t{168}, size_t{500}}) {
                    Bytes out(out_len);
                    shake.digest(variant, out, {all.first(split), {}, all.subspan(split)});
                    EXPECT_EQ(out, openssl_shake(variant, in, out_len)) << "out " << out_len;
                }
            }
        }
    }
    EXPECT_TRUE(shake.ok());
}

TEST_P(KeccakPaths, FourWayMatchesOpenSslOnEveryLane) {
    if (GetParam() == SignaturePath::portable) GTEST_SKIP() << "the portable path hashes one input at a time";
    expect_lanes_match_openssl<4>(pqsig::shake_x4);
}

TEST_P(KeccakPaths, EightWayMatchesOpenSslOnEveryLane) {
    if (GetParam() != SignaturePath::avx512) GTEST_SKIP() << "eight lanes run on the AVX-512 path only";
    expect_lanes_match_openssl<8>(pqsig::shake_x8);
}

INSTANTIATE_TEST_SUITE_P(OnEachPath, KeccakPaths, kEachSignaturePath, signature_path_name);

}  // namespace
}  // namespace kestrune::testsupport
