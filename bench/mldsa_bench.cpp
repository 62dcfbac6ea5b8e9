// ML-DSA-87 key generation, signing and verification. Each figure is also
// given in "units": one SHA3-512 digest of 168 bytes on a reused OpenSSL
// context, measured in the same run, so results compare across machines.
// Signing is averaged over a fixed message set whose deterministic signatures
// under the all-zero seed's key need a representative number of rejections.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pqsig/mldsa87.h"
#include "pqsig/oqs_sig.h"
#include "pqsig/simd.h"

namespace {

namespace mldsa87 = kestrune::pqsig::mldsa87;
using kestrune::pqsig::kPublicKeyBytes;
using kestrune::pqsig::kSecretKeyBytes;
using kestrune::pqsig::kSeedBytes;
using kestrune::pqsig::kSignatureBytes;

class Sha3Unit {
public:
    Sha3Unit() : md_(EVP_MD_fetch(nullptr, "SHA3-512", nullptr)), ctx_(EVP_MD_CTX_new()) {}
    ~Sha3Unit() {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    Sha3Unit(const Sha3Unit&) = delete;
    Sha3Unit& operator=(const Sha3Unit&) = delete;

    void run() {
        EVP_DigestInit_ex(ctx_, md_, nullptr);
        EVP_DigestUpdate(ctx_, input_.data(), input_.size());
        EVP_DigestFinal_ex(ctx_, output_.data(), nullptr);
        input_[0] = output_[0];
    }

private:
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
    std::array<uint8_t, 168> input_{};
    std::array<uint8_t, 64> output_{};
};

// Seconds per unit: the fastest of many short timed batches, so that a
// moment of load on the machine does not skew every figure.
double unit_seconds() {
    static const double seconds = [] {
        Sha3Unit unit;
        constexpr int kBatch = 2000;
        double best = 1.0;
        for (int round = 0; round < 50; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kBatch; ++i) unit.run();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count() / kBatch);
        }
        return best;
    }();
    return seconds;
}

// Times the benchmark loop and reports time per operation in microseconds and in units.
class OperationTimer {
public:
    OperationTimer() : start_(std::chrono::steady_clock::now()) {}

    void report(benchmark::State& state, size_t operations_per_iteration) const {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start_;
        const double ops = static_cast<double>(state.iterations()) * static_cast<double>(operations_per_iteration);
        const double seconds_per_op = took.count() / ops;
        state.counters["us_per_op"] = seconds_per_op * 1e6;
        state.counters["units"] = seconds_per_op / unit_seconds();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

std::vector<std::string> benchmark_messages() {
    std::ifstream in(std::string(KESTRUNE_SHARED_DIR) + "/vectors/ml-dsa-87/cctv_sign_benchmark_messages.json");
    std::stringstream text;
    text << in.rdbuf();
    // A JSON array of plain ASCII strings: every quoted run is one message.
    std::vector<std::string> messages;
    const std::string s = text.str();
    for (size_t open = s.find('"'); open != std::string::npos; open = s.find('"', open + 1)) {
        const size_t close = s.find('"', open + 1);
        if (close == std::string::npos) break;
        messages.push_back(s.substr(open + 1, close - open - 1));
        open = close;
    }
    return messages;
}

// Each operation runs on the AVX2 paths (avx2:1, where the processor has
// them) and on the portable ones (avx2:0).
class PathChoice {
public:
    explicit PathChoice(const benchmark::State& state) { kestrune::pqsig::set_avx2_disabled(state.range(0) == 0); }
    ~PathChoice() { kestrune::pqsig::set_avx2_disabled(false); }
    PathChoice(const PathChoice&) = delete;
    PathChoice& operator=(const PathChoice&) = delete;
};

struct ZeroSeedKey {
    std::array<uint8_t, kPublicKeyBytes> pk{};
    std::array<uint8_t, kSecretKeyBytes> sk{};
    ZeroSeedKey() {
        const std::array<uint8_t, kSeedBytes> seed{};
        mldsa87::keypair_from_seed(pk, sk, seed);
    }
};

void BM_Sha3Unit(benchmark::State& state) {
    Sha3Unit unit;
    const OperationTimer timer;
    for (auto _ : state) unit.run();
    timer.report(state, 1);
}
BENCHMARK(BM_Sha3Unit);

void BM_MlDsa87_Keypair(benchmark::State& state) {
    const PathChoice path(state);
    OQS_SIG* sig = OQS_SIG_new("ML-DSA-87");
    std::vector<uint8_t> pk(sig->length_public_key), sk(sig->length_secret_key);
    const OperationTimer timer;
    for (auto _ : state) {
        if (OQS_SIG_keypair(sig, pk.data(), sk.data()) != OQS_SUCCESS) state.SkipWithError("keypair failed");
    }
    OQS_SIG_free(sig);
    timer.report(state, 1);
}
BENCHMARK(BM_MlDsa87_Keypair)->ArgName("avx2")->Arg(1)->Arg(0);

void BM_MlDsa87_SignMessageSet(benchmark::State& state) {
    const PathChoice path(state);
    const std::vector<std::string> messages = benchmark_messages();
    if (messages.empty()) {
        state.SkipWithError("benchmark message set not found under " KESTRUNE_SHARED_DIR);
        return;
    }
    const ZeroSeedKey key;
    const std::array<uint8_t, kSeedBytes> zero_rnd{};
    std::array<uint8_t, kSignatureBytes> signature{};
    const OperationTimer timer;
    for (auto _ : state) {
        for (const std::string& m : messages) {
            const mldsa87::Bytes message(reinterpret_cast<const uint8_t*>(m.data()), m.size());
            if (!mldsa87::sign(signature, key.sk, message, {}, zero_rnd)) state.SkipWithError("sign failed");
        }
        benchmark::DoNotOptimize(signature);
    }
    timer.report(state, messages.size());
}
BENCHMARK(BM_MlDsa87_SignMessageSet)->ArgName("avx2")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_MlDsa87_Verify(benchmark::State& state) {
    const PathChoice path(state);
    const ZeroSeedKey key;
    const std::array<uint8_t, kSeedBytes> zero_rnd{};
    const std::array<uint8_t, 32> message{};
    std::array<uint8_t, kSignatureBytes> signature{};
    mldsa87::sign(signature, key.sk, message, {}, zero_rnd);
    OQS_SIG* sig = OQS_SIG_new("ML-DSA-87");
    const OperationTimer timer;
    for (auto _ : state) {
        if (OQS_SIG_verify(sig, message.data(), message.size(), signature.data(), signature.size(), key.pk.data()) !=
            OQS_SUCCESS) {
            state.SkipWithError("verify failed");
        }
    }
    OQS_SIG_free(sig);
    timer.report(state, 1);
}
BENCHMARK(BM_MlDsa87_Verify)->ArgName("avx2")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
