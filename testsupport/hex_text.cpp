/*
 * Formats each byte with snprintf into a three-character buffer, which holds two hex digits and
 * the terminating NUL.
 */
#include "testsupport/hex_text.h"

#include <cstdio>

namespace kestrune::testsupport {

std::string hex_of(const uint8_t* data, size_t count) {
    std::string text;
    text.reserve(2 * count);
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", data[i]);
        text += pair;
    }
    return text;
}

}  // namespace kestrune::testsupport
