// Runs a computation on the portable path and again, where the processor has
// it, on the AVX2 path, expecting bit-identical results from the two.
#pragma once

#include <gtest/gtest.h>

#include "pqsig/simd.h"

namespace kestrune::testsupport {

// Returns the portable result, for the caller to check on its own terms.
template <class F>
auto expect_paths_agree(F compute) {
    pqsig::set_avx2_disabled(true);
    const auto portable = compute();
    pqsig::set_avx2_disabled(false);
    if (pqsig::avx2_enabled()) {
        EXPECT_EQ(compute(), portable) << "the AVX2 path differs from the portable one";
    }
    return portable;
}

}  // namespace kestrune::testsupport
