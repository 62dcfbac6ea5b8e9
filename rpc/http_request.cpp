/*
 * Works out how long an HTTP request is from the bytes received so far. declared_request_length
 * looks for the blank line that ends the header block. It reads the first Content-Length line
 * through content_length and returns the header length plus the declared body. It falls back to
 * the received size when either step fails.
 */
#include "rpc/http_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace kestrune::rpc {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "content-length:";

// `prefix` is lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    // Lower-cases only the text's character, which is why the prefix must already be lower case.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
               return std::tolower(static_cast<unsigned char>(c)) == static_cast<unsigned char>(lower);
           });
}

// The value of the first Content-Length line of `headers`, if well formed.
bool content_length(std::string_view headers, size_t& length) {
    // Walks CRLF-separated lines; the first Content-Length line decides, even if it is malformed.
    for (size_t start = 0; start < headers.size();) {
        size_t end = headers.find("\r\n", start);
        if (end == std::string_view::npos) end = headers.size();
        std::string_view line = headers.substr(start, end - start);
        if (starts_with_ignoring_case(line, kContentLength)) {
            line.remove_prefix(kContentLength.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
            const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), length);
            // Fails on an empty value, trailing characters, a sign, or a number too large for
            // size_t.
            return error == std::errc{} && rest == line.data() + line.size() && !line.empty();
        }
        // After the last line start goes past the end, which ends the loop.
        start = end + 2;
    }
    return false;
}

}  // namespace

size_t declared_request_length(std::string_view received) {
    const size_t header_end = received.find(kHeaderEnd);
    if (header_end == std::string_view::npos) return received.size();
    size_t body = 0;
    if (!content_length(received.substr(0, header_end), body)) return received.size();
    const size_t head = header_end + kHeaderEnd.size();
    // Saturates instead of wrapping: a 44-byte head with Content-Length 10 gives 54, and a huge
    // body gives SIZE_MAX.
    const size_t declared = body > SIZE_MAX - head ? SIZE_MAX : head + body;
    // When more bytes than declared have arrived, the received size wins.
    return std::max(declared, received.size());
}

}  // namespace kestrune::rpc
