#include <gtest/gtest.h>

#include "pqsig/simd.h"
#include "pqsig/tests/accumulated.h"

namespace kestrune::pqsig {
namespace {

using namespace kestrune::testsupport;

constexpr char kHundredRounds[] = "8c3ad714777622b8f21ce31bb35f71394f23bc0fcf3c78ace5d608990f3b061b";

TEST(AccumulatedVectors, HundredRoundsMatchKnownDigest) { expect_accumulated_digest(100, kHundredRounds); }

// The portable paths, which processors without AVX2 take.
TEST(AccumulatedVectors, HundredRoundsMatchWithoutAvx2) {
    set_avx2_disabled(true);
    expect_accumulated_digest(100, kHundredRounds);
    set_avx2_disabled(false);
}

}  // namespace
}  // namespace kestrune::pqsig
