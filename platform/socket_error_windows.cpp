/*
 * Turns a Winsock error code into text. socket_error_text first tries posix_words's fixed words
 * for codes a listener meets. Otherwise it asks FormatMessageW for the system's message, converts
 * it to UTF-8 and trims its end. When both give nothing, it falls back to a numbered line.
 */
#include "platform/socket_error.h"

#include <windows.h>
#include <winsock2.h>

namespace kestrune::platform {
namespace {

// Returns nullptr for any code not listed, which sends the caller on to the system's message.
const char* posix_words(int code) {
    switch (code) {
        case WSAEADDRINUSE:
            return "Address already in use";
        case WSAEADDRNOTAVAIL:
            return "Cannot assign requested address";
        case WSAEACCES:
            return "Permission denied";
        case WSAEMFILE:
            return "Too many open files";
        case WSAENOBUFS:
            return "No buffer space available";
        case WSAENETDOWN:
            return "Network is down";
        case WSAEAFNOSUPPORT:
            return "Address family not supported by protocol";
        case WSAEINVAL:
            return "Invalid argument";
        default:
            return nullptr;
    }
}

std::string system_message(int code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text. length counts wide
    // characters, without the terminator.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length > 0) {
        // The first call only measures the UTF-8 size. A failed conversion leaves the message
        // empty.
        const int size =
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        message.resize(static_cast<size_t>(size > 0 ? size : 0));
        if (size > 0)
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), message.data(), size, nullptr, nullptr);
    }
    ::LocalFree(text);
    // The system's messages end with a full stop and a line end.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace

std::string socket_error_text(int code) {
    if (const char* words = posix_words(code)) return words;
    std::string message = system_message(code);
    // For example, code 12345 with no table entry and no system text reads as "Windows Sockets
    // error 12345".
    return message.empty() ? "Windows Sockets error " + std::to_string(code) : message;
}

}  // namespace kestrune::platform
