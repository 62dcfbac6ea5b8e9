// Small helpers for tests that compare bytes against published hex text.
#pragma once

#include <string>

#include "core/hash.h"

namespace kestrune::testing {

template <typename Array>
std::string hex_of(const Array& bytes) {
    return hash::to_hex(bytes.data(), bytes.size());
}

inline std::string hex_of_text(const std::string& text) {
    return hash::to_hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace kestrune::testing
