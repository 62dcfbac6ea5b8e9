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

// How far below the frame of a key generation or signing call its callees
// reach, with room to spare: about 16 KiB optimised with either compiler;
// 67 KiB under AddressSanitizer, whose red zones swell the eight-way Keccak's
// frame; 410 KiB from clang without optimisation, which gives every value of
// the unrolled AVX-512 transforms and Keccak rounds a stack slot of its own.
// The residue test measures it on every build it runs in and fails once a
// callee reaches deeper.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUNE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUNE_ADDRESS_SANITIZER 1
#endif
#endif
#if !defined(__OPTIMIZE__)
inline constexpr size_t kCalleeStackBytes = 448 * 1024;
#elif defined(KESTRUNE_ADDRESS_SANITIZER)
inline constexpr size_t kCalleeStackBytes = 128 * 1024;
#else
inline constexpr size_t kCalleeStackBytes = 32 * 1024;
#endif

// Zeroes the stack below the caller's frame, where the callees that have
// returned left their spilled registers and locals: vector Keccak states,
// rejection sampler buffers, transform temporaries.
[[gnu::noinline]] inline void wipe_stack_below() {
    unsigned char area[kCalleeStackBytes];
    wipe_bytes(area, sizeof area);
}

// Declared first in a function that handles secrets, so that it runs after
// every other destructor there: wipes what the function's callees left below it.
struct StackWipeOnReturn {
    StackWipeOnReturn() = default;
    StackWipeOnReturn(const StackWipeOnReturn&) = delete;
    StackWipeOnReturn& operator=(const StackWipeOnReturn&) = delete;
    ~StackWipeOnReturn() { wipe_stack_below(); }
};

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
