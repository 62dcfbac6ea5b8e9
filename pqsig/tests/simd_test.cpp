// Forcing a signature path: capped at what the processor has, and each path
// keeps the code of the paths below it available.
#include "pqsig/simd.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pqsig/tests/path_names.h"

namespace kestrune::pqsig {
namespace {

TEST(SignaturePath, ForcedLevelIsCappedAtTheProcessors) {
    const SignaturePath top = processor_signature_path();
    for (const SignaturePath path : {SignaturePath::portable, SignaturePath::avx2, SignaturePath::avx512}) {
        SCOPED_TRACE(testsupport::name_of(path));
        const testsupport::ForcedSignaturePath forced(path);
        const SignaturePath expected = std::min(path, top);
        EXPECT_EQ(signature_path(), expected);
        EXPECT_EQ(avx2_enabled(), expected >= SignaturePath::avx2);
        EXPECT_EQ(avx512_enabled(), expected == SignaturePath::avx512);
    }
    EXPECT_EQ(signature_path(), top);
}

}  // namespace
}  // namespace kestrune::pqsig
