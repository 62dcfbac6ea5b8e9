#include <gtest/gtest.h>

#include "pqsig/keccak_x4.h"
#include "pqsig/tests/accumulated.h"

namespace kestrune::pqsig::testing {
namespace {

constexpr char kHundredRounds[] = "8c3ad714777622b8f21ce31bb35f71394f23bc0fcf3c78ace5d608990f3b061b";

TEST(AccumulatedVectors, HundredRoundsMatchKnownDigest) { expect_accumulated_digest(100, kHundredRounds); }

// The samplers' one-by-one path, which processors without AVX2 take.
TEST(AccumulatedVectors, HundredRoundsMatchWithoutFourWayShake) {
    keccak_x4_set_disabled(true);
    expect_accumulated_digest(100, kHundredRounds);
    keccak_x4_set_disabled(false);
}

}  // namespace
}  // namespace kestrune::pqsig::testing
