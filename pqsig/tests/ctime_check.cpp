// Run under valgrind's memcheck: every secret input is marked undefined, so
// memcheck reports each branch and each memory address that depends on one.
// The library built for this check declassifies only what is published anyway
// (a rejection verdict, the public key, the signature), so any report is a
// leak. Key generation from a seed, then deterministic and hedged signing, on
// each path valgrind can run (portable and AVX2: valgrind does not decode
// AVX-512), or on the one path named as the argument. Exits non-zero when a
// signature fails to verify; memcheck's --error-exitcode turns reports into a failure.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "pqsig/mldsa87.h"
#include "pqsig/simd.h"
#include "pqsig/tests/path_names.h"

namespace {

using namespace kestrune::pqsig;
using kestrune::testsupport::path_name;
using kestrune::testsupport::SignaturePath;

constexpr int kKeysPerPath = 2;

template <size_t N>
void mark_secret(std::array<uint8_t, N>& bytes, size_t from = 0, size_t to = N) {
    VALGRIND_MAKE_MEM_UNDEFINED(bytes.data() + from, to - from);
}

template <size_t N>
void mark_public(std::array<uint8_t, N>& bytes) {
    VALGRIND_MAKE_MEM_DEFINED(bytes.data(), N);
}

bool check_path(SignaturePath path) {
    force_signature_path(path);
    for (int k = 0; k < kKeysPerPath; ++k) {
        std::array<uint8_t, kSeedBytes> seed{};
        seed.fill(static_cast<uint8_t>(0x40 + k));
        mark_secret(seed);
        std::array<uint8_t, kPublicKeyBytes> pk{};
        std::array<uint8_t, kSecretKeyBytes> sk{};
        if (!mldsa87::keypair_from_seed(pk, sk, seed)) return false;
        mark_public(pk);
        // rho and tr are the public key's own; K, s1, s2 and t0 are not.
        mark_public(sk);
        mark_secret(sk, kSeedBytes, 2 * kSeedBytes);
        mark_secret(sk, 2 * kSeedBytes + kTrBytes);

        std::array<uint8_t, kSeedBytes> rnd{};
        for (const bool hedged : {false, true}) {
            if (hedged) {
                rnd.fill(static_cast<uint8_t>(0x77 + k));
                mark_secret(rnd);
            }
            const std::array<uint8_t, 33> message{static_cast<uint8_t>(k), hedged};
            std::array<uint8_t, kSignatureBytes> signature{};
            if (!mldsa87::sign(signature, sk, message, {}, rnd)) return false;
            mark_public(signature);
            if (!mldsa87::verify(pk, message, {}, signature)) return false;
        }
    }
    std::printf("%s: %d keys, deterministic and hedged signatures\n", path_name(path), kKeysPerPath);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (const SignaturePath path : {SignaturePath::portable, SignaturePath::avx2}) {
        if (argc > 1 && std::strcmp(argv[1], path_name(path)) != 0) continue;
        if (kestrune::testsupport::missing_on_this_processor(path) != nullptr) {
            std::printf("%s: not on this processor, skipped\n", path_name(path));
            continue;
        }
        if (!check_path(path)) {
            std::printf("%s: a key or signature failed\n", path_name(path));
            return 1;
        }
    }
    return 0;
}
