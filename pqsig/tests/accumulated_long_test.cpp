/*
 * Runs the accumulated check for 10000 rounds on each signature path, so every path must reproduce
 * the same known digest.
 */
#include <gtest/gtest.h>

#include "pqsig/tests/accumulated.h"
#include "pqsig/tests/signature_paths.h"

namespace kestrune::testsupport {
namespace {

class AccumulatedVectorsLong : public OnEachSignaturePath {};

TEST_P(AccumulatedVectorsLong, TenThousandRoundsMatchKnownDigest) {
    expect_accumulated_digest(10000, "80a8cf39317f7d0be0e24972c51ac152bd2a3e09bc0c32ce29dd82c4e7385e60");
}

INSTANTIATE_TEST_SUITE_P(OnEachPath, AccumulatedVectorsLong, kEachSignaturePath, signature_path_name);

}  // namespace
}  // namespace kestrune::testsupport
