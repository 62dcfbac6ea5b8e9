// The digests with OpenSSL failing beneath them: every failure is an
// exception naming the algorithm, never a digest that was not computed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/tests/openssl_stand_in.h"
#include "testsupport/hex_text.h"

namespace kestrune::hash {
namespace {

using kestrune::testsupport::FailingOpenSslCall;
using kestrune::testsupport::hex_of;
using kestrune::testsupport::OpenSslCall;

constexpr char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const uint8_t kAbc[] = {'a', 'b', 'c'};

// Calls `digest` and returns the message of the std::runtime_error it throws,
// or a note saying what happened instead.
template <typename Digest>
std::string runtime_error_of(Digest digest) {
    try {
        const auto result = digest();
        return "no exception; returned " + hex_of(result);
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong exception: ") + e.what();
    }
}

// Algorithms are fetched once per process, so this runs in a fresh process
// and reports on its error output what each digest did.
[[noreturn]] void hash_without_sha3() {
    {
        const FailingOpenSslCall missing(OpenSslCall::md_fetch, "SHA3-512");
        std::cerr << runtime_error_of([] { return sha3_512(kAbc, sizeof kAbc); }) << "\n";
    }
    // The other algorithm is unaffected, and the missing one stays missing.
    std::cerr << runtime_error_of([] { return sha256("abc"); }) << "\n";
    std::cerr << runtime_error_of([] { return latticed_pow_hash(kAbc, sizeof kAbc, 0); }) << "\n";
    std::exit(0);
}

TEST(DigestFailureDeathTest, AlgorithmThatCannotBeFetchedIsNamed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hash_without_sha3(), ::testing::ExitedWithCode(0),
                std::string("^digest algorithm unavailable: SHA3-512\nno exception; returned ") + kSha256Abc +
                    "\ndigest algorithm unavailable: SHA3-512\n$");
}

TEST(DigestFailure, EveryFailingStepThrowsAndTheNextDigestRecovers) {
    struct Case {
        OpenSslCall step;
        const char* step_name;
    };
    const std::vector<Case> steps = {
        {OpenSslCall::digest_init, "init"},
        {OpenSslCall::digest_update, "update"},
        {OpenSslCall::digest_final, "final"},
    };
    for (const Case& c : steps) {
        SCOPED_TRACE(c.step_name);
        {
            const FailingOpenSslCall failing(c.step);
            EXPECT_EQ(runtime_error_of([] { return sha256("abc"); }),
                      std::string("SHA2-256 digest failed at ") + c.step_name);
            EXPECT_EQ(runtime_error_of([] { return sha3_512(kAbc, sizeof kAbc); }),
                      std::string("SHA3-512 digest failed at ") + c.step_name);
            EXPECT_EQ(runtime_error_of([] { return latticed_pow_hash(kAbc, sizeof kAbc, 1); }),
                      std::string("SHA3-512 digest failed at ") + c.step_name);
            EXPECT_EQ(runtime_error_of([] {
                          return calculate_mmr_root({Hash32{}, Hash32{}});
                      }),
                      std::string("SHA2-256 digest failed at ") + c.step_name);
        }
        // The thread's context is reused: a failure must not spoil it.
        EXPECT_EQ(hex_of(sha256("abc")), kSha256Abc);
    }
}

}  // namespace
}  // namespace kestrune::hash
