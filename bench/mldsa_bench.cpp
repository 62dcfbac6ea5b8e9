// ML-DSA-87 key generation, signing and verification. Each figure is also
// given in "units": one SHA3-512 digest of 168 bytes on a reused OpenSSL
// context, measured in the same run, so results compare across machines.
// Keypair, sign (33 bytes) and verify go through the generic signature calls,
// so the same program built with KESTRUNE_WITH_LIBOQS times an installed
// liboqs (bench/compare_liboqs.sh sets the two side by side). Our own build
// runs each on every signature path, named after it (BM_MlDsa87_Sign/avx512,
// /avx2 and /portable; those the processor lacks skipped), and also signs a fixed message set whose
// deterministic signatures under the all-zero seed's key need a
// representative number of rejections.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <oqs/oqs.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef KESTRUNE_WITH_LIBOQS
#include "pqsig/mldsa87.h"
#include "pqsig/sampling.h"
#include "pqsig/shake.h"
#include "pqsig/tests/path_names.h"
#endif

namespace {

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

#ifdef KESTRUNE_WITH_LIBOQS
// The installed library picks its own path.
void on_each_path(const char* name, void (*benchmark_fn)(benchmark::State&),
                  benchmark::TimeUnit unit = benchmark::kNanosecond) {
    benchmark::RegisterBenchmark(name, benchmark_fn)->Unit(unit);
}
#else
// Registers the benchmark once on each signature path, as NAME/avx512,
// NAME/avx2 and NAME/portable.
void on_each_path(const char* name, void (*benchmark_fn)(benchmark::State&),
                  benchmark::TimeUnit unit = benchmark::kNanosecond) {
    using kestrune::testsupport::SignaturePath;
    for (const SignaturePath path : {SignaturePath::avx512, SignaturePath::avx2, SignaturePath::portable}) {
        const std::string full_name = std::string(name) + "/" + kestrune::testsupport::path_name(path);
        benchmark::RegisterBenchmark(full_name.c_str(), [benchmark_fn, path](benchmark::State& state) {
            if (const char* missing = kestrune::testsupport::missing_on_this_processor(path)) {
                state.SkipWithError(missing);
                return;
            }
            const kestrune::testsupport::ForcedSignaturePath forced(path);
            benchmark_fn(state);
        })->Unit(unit);
    }
}
#endif

// One key pair from the generic calls, for the signing and verifying benchmarks.
struct GenericKey {
    OQS_SIG* sig = OQS_SIG_new("ML-DSA-87");
    std::vector<uint8_t> pk, sk;
    GenericKey() : pk(sig->length_public_key), sk(sig->length_secret_key) {
        OQS_SIG_keypair(sig, pk.data(), sk.data());
    }
    ~GenericKey() { OQS_SIG_free(sig); }
    GenericKey(const GenericKey&) = delete;
    GenericKey& operator=(const GenericKey&) = delete;
};

constexpr size_t kMessageBytes = 33;

void BM_Sha3Unit(benchmark::State& state) {
    Sha3Unit unit;
    const OperationTimer timer;
    for (auto _ : state) unit.run();
    timer.report(state, 1);
}
BENCHMARK(BM_Sha3Unit);

void BM_MlDsa87_Keypair(benchmark::State& state) {
    GenericKey key;
    const OperationTimer timer;
    for (auto _ : state) {
        if (OQS_SIG_keypair(key.sig, key.pk.data(), key.sk.data()) != OQS_SUCCESS) {
            state.SkipWithError("keypair failed");
        }
    }
    timer.report(state, 1);
}

// Hedged signing, as the node signs: each signature needs a random number of attempts.
void BM_MlDsa87_Sign(benchmark::State& state) {
    const GenericKey key;
    std::vector<uint8_t> message(kMessageBytes, 0x5a), signature(key.sig->length_signature);
    size_t length = 0;
    const OperationTimer timer;
    for (auto _ : state) {
        if (OQS_SIG_sign(key.sig, signature.data(), &length, message.data(), message.size(), key.sk.data()) !=
            OQS_SUCCESS) {
            state.SkipWithError("sign failed");
        }
        ++message[0];
    }
    timer.report(state, 1);
}

void BM_MlDsa87_Verify(benchmark::State& state) {
    const GenericKey key;
    const std::vector<uint8_t> message(kMessageBytes, 0x5a);
    std::vector<uint8_t> signature(key.sig->length_signature);
    size_t length = 0;
    OQS_SIG_sign(key.sig, signature.data(), &length, message.data(), message.size(), key.sk.data());
    const OperationTimer timer;
    for (auto _ : state) {
        if (OQS_SIG_verify(key.sig, message.data(), message.size(), signature.data(), length, key.pk.data()) !=
            OQS_SUCCESS) {
            state.SkipWithError("verify failed");
        }
    }
    timer.report(state, 1);
}

#ifndef KESTRUNE_WITH_LIBOQS
namespace mldsa87 = kestrune::pqsig::mldsa87;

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

void BM_MlDsa87_SignMessageSet(benchmark::State& state) {
    const std::vector<std::string> messages = benchmark_messages();
    if (messages.empty()) {
        state.SkipWithError("benchmark message set not found under " KESTRUNE_SHARED_DIR);
        return;
    }
    std::array<uint8_t, kestrune::pqsig::kPublicKeyBytes> pk{};
    std::array<uint8_t, kestrune::pqsig::kSecretKeyBytes> sk{};
    const std::array<uint8_t, kestrune::pqsig::kSeedBytes> zero{};
    mldsa87::keypair_from_seed(pk, sk, zero);
    std::array<uint8_t, kestrune::pqsig::kSignatureBytes> signature{};
    const OperationTimer timer;
    for (auto _ : state) {
        for (const std::string& m : messages) {
            const mldsa87::Bytes message(reinterpret_cast<const uint8_t*>(m.data()), m.size());
            if (!mldsa87::sign(signature, sk, message, {}, zero)) state.SkipWithError("sign failed");
        }
        benchmark::DoNotOptimize(signature);
    }
    timer.report(state, messages.size());
}

// The hashing beneath: the matrix A (56 SHAKE128 streams, side by side where
// a vector path allows) and one long single SHAKE256 (tr = H(pk)), which the
// AVX-512 path computes itself and the others leave to OpenSSL.
void BM_MlDsa87_ExpandA(benchmark::State& state) {
    kestrune::pqsig::Shake shake;
    kestrune::pqsig::PolyMatrix a;
    std::array<uint8_t, kestrune::pqsig::kSeedBytes> rho{};
    const OperationTimer timer;
    for (auto _ : state) {
        kestrune::pqsig::expand_a(shake, a, rho);
        ++rho[0];
        benchmark::DoNotOptimize(a);
    }
    timer.report(state, 1);
}

// The challenge of each signing attempt (and of each verification) from c~.
void BM_MlDsa87_SampleInBall(benchmark::State& state) {
    kestrune::pqsig::Shake shake;
    kestrune::pqsig::Poly c;
    std::array<uint8_t, kestrune::pqsig::kCTildeBytes> c_tilde{};
    const OperationTimer timer;
    for (auto _ : state) {
        kestrune::pqsig::sample_in_ball(shake, c, c_tilde);
        c_tilde[0] = static_cast<uint8_t>(c[255] + c_tilde[0] + 1);
        benchmark::DoNotOptimize(c);
    }
    timer.report(state, 1);
}

void BM_Shake256_PublicKey(benchmark::State& state) {
    kestrune::pqsig::Shake shake;
    std::array<uint8_t, kestrune::pqsig::kPublicKeyBytes> pk{};
    std::array<uint8_t, kestrune::pqsig::kTrBytes> tr{};
    const OperationTimer timer;
    for (auto _ : state) {
        shake.digest(kestrune::pqsig::ShakeVariant::k256, tr, {pk});
        pk[0] = tr[0];
    }
    timer.report(state, 1);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    on_each_path("BM_MlDsa87_Keypair", BM_MlDsa87_Keypair);
    on_each_path("BM_MlDsa87_Sign", BM_MlDsa87_Sign);
    on_each_path("BM_MlDsa87_Verify", BM_MlDsa87_Verify);
#ifndef KESTRUNE_WITH_LIBOQS
    on_each_path("BM_MlDsa87_SignMessageSet", BM_MlDsa87_SignMessageSet, benchmark::kMillisecond);
    on_each_path("BM_MlDsa87_ExpandA", BM_MlDsa87_ExpandA);
    on_each_path("BM_MlDsa87_SampleInBall", BM_MlDsa87_SampleInBall);
    on_each_path("BM_Shake256_PublicKey", BM_Shake256_PublicKey);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
