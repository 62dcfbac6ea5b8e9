#include <gtest/gtest.h>

#include "pqsig/tests/accumulated.h"

namespace kestrune::pqsig::testing {
namespace {

TEST(AccumulatedVectors, HundredRoundsMatchKnownDigest) {
    const AccumulatedResult r = run_accumulated_vectors(100);
    EXPECT_EQ(r.failed_rounds, 0);
    EXPECT_EQ(r.digest_hex, "8c3ad714777622b8f21ce31bb35f71394f23bc0fcf3c78ace5d608990f3b061b");
}

}  // namespace
}  // namespace kestrune::pqsig::testing
