#include <gtest/gtest.h>

#include "pqsig/tests/accumulated.h"

namespace kestrune::pqsig::testing {
namespace {

TEST(AccumulatedVectorsLong, TenThousandRoundsMatchKnownDigest) {
    const AccumulatedResult r = run_accumulated_vectors(10000);
    EXPECT_EQ(r.failed_rounds, 0);
    EXPECT_EQ(r.digest_hex, "80a8cf39317f7d0be0e24972c51ac152bd2a3e09bc0c32ce29dd82c4e7385e60");
}

}  // namespace
}  // namespace kestrune::pqsig::testing
