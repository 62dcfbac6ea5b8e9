// A value whose bytes are wiped when it goes out of scope, for the secret
// intermediates of key generation and signing.
#pragma once

#include <openssl/crypto.h>

#include <type_traits>

namespace kestrune::pqsig {

template <class T>
struct Wiped {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;

    Wiped() = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() {
        if (!released_) OPENSSL_cleanse(&value, sizeof value);
    }

    // Skips the wipe: only once the value holds nothing secret any more,
    // such as a signature that has been handed out.
    void release() { released_ = true; }

private:
    bool released_ = false;
};

}  // namespace kestrune::pqsig
