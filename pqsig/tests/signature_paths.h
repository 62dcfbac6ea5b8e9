// Runs a parameterised test once on each signature path: the portable code
// and, where the processor has it, the AVX2 code (skipped elsewhere). The two
// must give the same answers, for malformed input as much as for valid input.
//
//   class MySuite : public OnEachSignaturePath {};
//   TEST_P(MySuite, ...) { ... }
//   INSTANTIATE_TEST_SUITE_P(OnEachPath, MySuite, kEachSignaturePath, signature_path_name);
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "pqsig/simd.h"

namespace kestrune::testsupport {

enum class SignaturePath { portable, avx2 };

inline const auto kEachSignaturePath = ::testing::Values(SignaturePath::portable, SignaturePath::avx2);

inline const char* name_of(SignaturePath path) { return path == SignaturePath::portable ? "Portable" : "Avx2"; }

inline std::string signature_path_name(const ::testing::TestParamInfo<SignaturePath>& info) {
    return name_of(info.param);
}

inline void PrintTo(SignaturePath path, std::ostream* out) { *out << name_of(path); }

class OnEachSignaturePath : public ::testing::TestWithParam<SignaturePath> {
protected:
    void SetUp() override {
        if (GetParam() == SignaturePath::avx2 && !pqsig::avx2_enabled()) GTEST_SKIP() << "no AVX2 on this processor";
        pqsig::set_avx2_disabled(GetParam() == SignaturePath::portable);
    }
    void TearDown() override { pqsig::set_avx2_disabled(false); }
};

}  // namespace kestrune::testsupport
