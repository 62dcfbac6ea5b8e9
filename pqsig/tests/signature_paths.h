// Runs a parameterised test once on each signature path: the portable code,
// the AVX2 code and the AVX-512 code, each skipped where the processor lacks
// it. All must give the same answers, for malformed input as much as for valid input.
//
//   class MySuite : public OnEachSignaturePath {};
//   TEST_P(MySuite, ...) { ... }
//   INSTANTIATE_TEST_SUITE_P(OnEachPath, MySuite, kEachSignaturePath, signature_path_name);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pqsig/tests/path_names.h"

namespace kestrune::testsupport {

inline const auto kEachSignaturePath =
    ::testing::Values(SignaturePath::portable, SignaturePath::avx2, SignaturePath::avx512);

inline std::string signature_path_name(const ::testing::TestParamInfo<SignaturePath>& info) {
    return name_of(info.param);
}

class OnEachSignaturePath : public ::testing::TestWithParam<SignaturePath> {
protected:
    void SetUp() override {
        if (const char* missing = missing_on_this_processor(GetParam())) GTEST_SKIP() << missing;
        pqsig::force_signature_path(GetParam());
    }
    void TearDown() override { pqsig::force_signature_path(pqsig::processor_signature_path()); }
};

}  // namespace kestrune::testsupport
