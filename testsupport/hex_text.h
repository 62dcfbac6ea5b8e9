// Hex text of bytes, for comparing results with published hex vectors. It is
// written here rather than taken from core, so that a fault in core's own hex
// writer cannot hide in a test's expectation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::testsupport {

// Lower-case, two characters per byte, high half first.
std::string hex_of(const uint8_t* data, size_t count);

template <typename Array>
std::string hex_of(const Array& bytes) {
    return hex_of(bytes.data(), bytes.size());
}

inline std::string hex_of_text(std::string_view text) {
    return hex_of(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace kestrune::testsupport
