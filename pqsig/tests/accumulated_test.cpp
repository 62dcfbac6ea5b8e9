#include <gtest/gtest.h>

#include "pqsig/tests/accumulated.h"

TEST(AccumulatedVectors, HundredRoundsMatchKnownDigest) {
    kestrune::pqsig::testing::expect_accumulated_digest(
        100, "8c3ad714777622b8f21ce31bb35f71394f23bc0fcf3c78ace5d608990f3b061b");
}
