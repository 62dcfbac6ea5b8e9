// Runs a computation on the portable path and again on every vector path the
// processor has, expecting bit-identical results from all of them.
#pragma once

#include <gtest/gtest.h>

#include "pqsig/simd.h"
#include "pqsig/tests/path_names.h"

namespace kestrune::testsupport {

// Returns the portable result, for the caller to check on its own terms.
template <class F>
auto expect_paths_agree(F compute) {
    const auto portable = [&] {
        const ForcedSignaturePath forced(SignaturePath::portable);
        return compute();
    }();
    for (const SignaturePath path : {SignaturePath::avx2, SignaturePath::avx512}) {
        if (missing_on_this_processor(path) != nullptr) continue;
        const ForcedSignaturePath forced(path);
        EXPECT_EQ(compute(), portable) << "the " << name_of(path) << " path differs from the portable one";
    }
    return portable;
}

}  // namespace kestrune::testsupport
