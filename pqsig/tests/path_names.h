// The signature code paths as tests and test tools name and force them.
#pragma once

#include <cstddef>
#include <ostream>

#include "pqsig/simd.h"

namespace kestrune::testsupport {

using pqsig::SignaturePath;

// As test names show it: "Portable", "Avx2", "Avx512".
inline const char* name_of(SignaturePath path) {
    static constexpr const char* kNames[] = {"Portable", "Avx2", "Avx512"};
    return kNames[static_cast<size_t>(path)];
}

// As a command line or environment names it: "portable", "avx2", "avx512".
inline const char* path_name(SignaturePath path) {
    static constexpr const char* kNames[] = {"portable", "avx2", "avx512"};
    return kNames[static_cast<size_t>(path)];
}

// Null when the processor can run `path`; else the reason to skip it.
inline const char* missing_on_this_processor(SignaturePath path) {
    if (path <= pqsig::processor_signature_path()) return nullptr;
    return path == SignaturePath::avx2 ? "no AVX2 on this processor" : "no AVX-512 on this processor";
}

// Runs the current scope on `path`, back on the processor's own path when it ends.
class ForcedSignaturePath {
public:
    explicit ForcedSignaturePath(SignaturePath path) { pqsig::force_signature_path(path); }
    ~ForcedSignaturePath() { pqsig::force_signature_path(pqsig::processor_signature_path()); }
    ForcedSignaturePath(const ForcedSignaturePath&) = delete;
    ForcedSignaturePath& operator=(const ForcedSignaturePath&) = delete;
};

}  // namespace kestrune::testsupport

namespace kestrune::pqsig {

// How test output shows a path (found by argument-dependent lookup).
inline void PrintTo(SignaturePath path, std::ostream* out) { *out << testsupport::name_of(path); }

}  // namespace kestrune::pqsig
