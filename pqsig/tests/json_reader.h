// A small JSON reader for the test-vector files: objects, arrays, strings
// (with the standard escapes; \u escapes above 0x7f become '?'), numbers kept
// as their text, true, false and null. Malformed text gives an error message.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::testsupport {

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;  // string content, or a number's spelling
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue, std::less<>> members;

    bool has(std::string_view key) const { return members.find(key) != members.end(); }
    // The member `key`; a null value when absent.
    const JsonValue& operator[](std::string_view key) const;
};

// Parses `text`; on failure returns false and sets `error`.
bool parse_json(std::string_view text, JsonValue& out, std::string& error);

}  // namespace kestrune::testsupport
