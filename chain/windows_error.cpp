/*
 * Turns a Windows error code into the system's message text, as UTF-8 on one line.
 */
#include "chain/windows_error.h"

#include <cwctype>

namespace kestrune::state {

std::string windows_reason(DWORD code) {
    wchar_t text[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                    sizeof text / sizeof text[0], nullptr);
    while (length > 0 && (std::iswspace(text[length - 1]) || text[length - 1] == L'.')) --length;
    // Trailing spaces, line ends and full stops are trimmed first; a code with no text, or with
    // only those characters, gives "error N".
    if (length == 0) return "error " + std::to_string(code);
    // With no buffer, the call returns the UTF-8 byte count; the second call fills a string of
    // that size.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string reason(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reason.data(), bytes, nullptr, nullptr);
    return reason.empty() ? "error " + std::to_string(code) : reason;
}

}  // namespace kestrune::state
