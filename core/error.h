// Errors are values: a check that refuses something stores its reason in the
// caller's message string and reports false, in one statement.
#pragma once

#include <string>
#include <utility>

namespace kestrune {

// Replaces `error` with `message` and returns false.
inline bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

}  // namespace kestrune
