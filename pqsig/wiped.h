// A value whose bytes are wiped when it goes out of scope, for the secret
// intermediates of key generation and signing.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

#include <cstddef>
#include <type_traits>

namespace kestrune::pqsig {

// Zeroes n bytes in a way the compiler may not drop as a dead store. The
// system's own form runs at memset speed (the C library's vector memset, or
// Windows' string store), several times OpenSSL's word-at-a-time loop on the
// tens of kilobytes a signature wipes.
#ifdef _WIN32
inline void wipe_bytes(void* p, size_t n) { SecureZeroMemory(p, n); }
#else
inline void wipe_bytes(void* p, size_t n) { explicit_bzero(p, n); }
#endif

// Zeroes the stack below the caller's frame, where a callee that has just
// returned may have left secrets in its spilled registers: the vector Keccak
// keeps its whole state in registers and spills part of it. Sized for the
// deepest such callee.
[[gnu::noinline]] inline void wipe_stack_below() {
    unsigned char area[4096];
    wipe_bytes(area, sizeof area);
}

template <class T>
struct Wiped {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;

    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() {
        if (!released_) wipe_bytes(&value, sizeof value);
    }

    // Skips the wipe: only once the value holds nothing secret any more,
    // such as a signature that has been handed out.
    void release() { released_ = true; }

private:
    bool released_ = false;
};

}  // namespace kestrune::pqsig
