// Test values made of one repeated byte: enough where a test only needs
// values that are equal or differ.
#pragma once

#include <array>
#include <cstdint>

namespace kestrune::testsupport {

// An array of any fixed size with every byte `byte`; 32 bytes (a Hash32) unless
// another type is named.
template <typename Array = std::array<uint8_t, 32>>
Array filled(uint8_t byte) {
    Array value;
    value.fill(byte);
    return value;
}

}  // namespace kestrune::testsupport
