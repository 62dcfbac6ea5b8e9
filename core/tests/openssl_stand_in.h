// Link-time stand-ins for the OpenSSL calls whose failure the node must
// survive: a test program that links openssl_stand_in.cpp defines these
// symbols itself, so its calls reach them before OpenSSL's shared library.
// Each stand-in forwards to OpenSSL until a test makes it fail.
#pragma once

#include <string>

namespace kestrune::testsupport {

enum class OpenSslCall { md_fetch, digest_init, digest_update, digest_final, rand_bytes };

// While alive, every call of `call` on any thread fails (EVP_MD_fetch only for
// the algorithm `md_name`). Not nested: one at a time.
class FailingOpenSslCall {
public:
    explicit FailingOpenSslCall(OpenSslCall call, std::string md_name = "");
    ~FailingOpenSslCall();
    FailingOpenSslCall(const FailingOpenSslCall&) = delete;
    FailingOpenSslCall& operator=(const FailingOpenSslCall&) = delete;
};

}  // namespace kestrune::testsupport
