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
    ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

}  // namespace kestrune::pqsig
