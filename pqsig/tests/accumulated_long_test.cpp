#include <gtest/gtest.h>

#include "pqsig/tests/accumulated.h"

TEST(AccumulatedVectorsLong, TenThousandRoundsMatchKnownDigest) {
    kestrune::testsupport::expect_accumulated_digest(
        10000, "80a8cf39317f7d0be0e24972c51ac152bd2a3e09bc0c32ce29dd82c4e7385e60");
}
