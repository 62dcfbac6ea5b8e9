// Forcing a code path: capped at what the processor has, and each level
// keeps the code of the levels below it available.
#include "pqsig/simd.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pqsig/tests/simd_levels.h"

namespace kestrune::pqsig {
namespace {

TEST(SimdLevel, ForcedLevelIsCappedAtTheProcessors) {
    const SimdLevel top = processor_simd_level();
    for (const SimdLevel level : {SimdLevel::portable, SimdLevel::avx2, SimdLevel::avx512}) {
        SCOPED_TRACE(testsupport::name_of(level));
        const testsupport::ForcedSignaturePath forced(level);
        const SimdLevel expected = std::min(level, top);
        EXPECT_EQ(simd_level(), expected);
        EXPECT_EQ(avx2_enabled(), expected >= SimdLevel::avx2);
        EXPECT_EQ(avx512_enabled(), expected == SimdLevel::avx512);
    }
    EXPECT_EQ(simd_level(), top);
}

}  // namespace
}  // namespace kestrune::pqsig
