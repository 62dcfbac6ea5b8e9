/*
 * Runs the accumulated check for 100 rounds on each signature path; every path must match the same
 * known digest.
 */
#include <gtest/gtest.h>

#include "pqsig/tests/accumulated.h"
#include "pqsig/tests/signature_paths.h"

namespace kestrune::testsupport {
namespace {

class AccumulatedVectors : public OnEachSignaturePath {};

TEST_P(AccumulatedVectors, HundredRoundsMatchKnownDigest) {
    expect_accumulated_digest(100, "8c3ad714777622b8f21ce31bb35f71394f23bc0fcf3c78ace5d608990f3b061b");
}

INSTANTIATE_TEST_SUITE_P(OnEachPath, AccumulatedVectors, kEachSignaturePath, signature_path_name);

}  // namespace
}  // namespace kestrune::testsupport
