// Header hash and MMR root, each beside a baseline made of the same OpenSSL
// digests on a reused context with the algorithm fetched once. Run with
// bench/print_ratios.py to see each figure as a ratio of its baseline.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "core/genesis.h"
#include "core/hash.h"

namespace {

using kestrune::Hash32;
using kestrune::Hash64;

// The cheapest way OpenSSL offers to run one digest repeatedly.
class ReusedDigest {
public:
    explicit ReusedDigest(const char* name) : md_(EVP_MD_fetch(nullptr, name, nullptr)), ctx_(EVP_MD_CTX_new()) {}
    ~ReusedDigest() {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    ReusedDigest(const ReusedDigest&) = delete;
    ReusedDigest& operator=(const ReusedDigest&) = delete;

    void run(const void* data, size_t count, uint8_t* out) {
        EVP_DigestInit_ex(ctx_, md_, nullptr);
        EVP_DigestUpdate(ctx_, data, count);
        EVP_DigestFinal_ex(ctx_, out, nullptr);
    }

private:
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

void BM_HeaderHash(benchmark::State& state) {
    kestrune::BlockHeader header = create_mainnet_genesis().header;
    for (auto _ : state) {
        benchmark::DoNotOptimize(header.hash());
        ++header.nonce;
    }
}
BENCHMARK(BM_HeaderHash);

// Two SHA3-512 digests: the 168-byte preimage with nonce, then the 64-byte state.
void BM_HeaderHash_Baseline(benchmark::State& state) {
    ReusedDigest sha3("SHA3-512");
    uint8_t buffer[168] = {};
    Hash64 mid, out;
    for (auto _ : state) {
        sha3.run(buffer, sizeof buffer, mid.data());
        sha3.run(mid.data(), mid.size(), out.data());
        benchmark::DoNotOptimize(out);
        ++buffer[160];
    }
}
BENCHMARK(BM_HeaderHash_Baseline);

std::vector<Hash32> leaves(int64_t count) {
    std::vector<Hash32> out(static_cast<size_t>(count));
    for (size_t i = 0; i < out.size(); ++i) {
        for (size_t b = 0; b < 8; ++b) out[i][b] = static_cast<uint8_t>(i >> (8 * b));
    }
    return out;
}

void BM_MmrRoot(benchmark::State& state) {
    const std::vector<Hash32> list = leaves(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::hash::calculate_mmr_root(list));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MmrRoot)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// One pair hash per inner node (count - 1 of them): the hex text of both
// values, then one SHA-256 of the 128 characters.
void BM_MmrRoot_Baseline(benchmark::State& state) {
    ReusedDigest sha256("SHA2-256");
    const std::vector<Hash32> list = leaves(state.range(0));
    static constexpr char digits[] = "0123456789abcdef";
    const auto hex = [](const Hash32& h, char* out) {
        for (size_t b = 0; b < h.size(); ++b) {
            out[2 * b] = digits[h[b] >> 4];
            out[2 * b + 1] = digits[h[b] & 0x0f];
        }
    };
    char text[128];
    Hash32 acc{};
    for (auto _ : state) {
        for (size_t i = 1; i < list.size(); ++i) {
            hex(acc, text);
            hex(list[i], text + 64);
            sha256.run(text, sizeof text, acc.data());
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MmrRoot_Baseline)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
