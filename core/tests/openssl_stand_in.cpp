#include "core/tests/openssl_stand_in.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <utility>

namespace kestrune::testsupport {
namespace {

// Lies outside the enum's values, which start at 0, so no call matches it.
constexpr int kNoFailure = -1;

std::atomic<int> g_failing{kNoFailure};
std::string g_failing_md_name;  // written only while no call is failing

bool failing(OpenSslCall call) { return g_failing.load() == static_cast<int>(call); }

// OpenSSL's own definition of `name`, the next one after ours in lookup order.
template <typename Function>
Function* real(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr) std::abort();  // the stand-in cannot work without OpenSSL beneath it
    return reinterpret_cast<Function*>(symbol);
}

}  // namespace

FailingOpenSslCall::FailingOpenSslCall(OpenSslCall call, std::string md_name) {
    // The name is stored before the atomic, so any thread that sees the fetch failure selected
    // also sees its name.
    g_failing_md_name = std::move(md_name);
    g_failing = static_cast<int>(call);
}

// The name is left as it is; it is read only while md_fetch is the failing call.
FailingOpenSslCall::~FailingOpenSslCall() { g_failing = kNoFailure; }

}  // namespace kestrune::testsupport

using kestrune::testsupport::failing;
using kestrune::testsupport::OpenSslCall;
using kestrune::testsupport::real;

extern "C" {

EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* ctx, const char* algorithm, const char* properties) {
    // The null check comes first because comparing a std::string with a null pointer is undefined.
    if (failing(OpenSslCall::md_fetch) && algorithm != nullptr && algorithm == kestrune::testsupport::g_failing_md_name)
        return nullptr;
    // Looked up once per process; the initialization of a function-local static is thread-safe.
    static auto* const forward = real<decltype(EVP_MD_fetch)>("EVP_MD_fetch");
    return forward(ctx, algorithm, properties);
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
    // Zero is the failure return of this function and of the three that follow.
    if (failing(OpenSslCall::digest_init)) return 0;
    static auto* const forward = real<decltype(EVP_DigestInit_ex)>("EVP_DigestInit_ex");
    return forward(ctx, type, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
    if (failing(OpenSslCall::digest_update)) return 0;
    static auto* const forward = real<decltype(EVP_DigestUpdate)>("EVP_DigestUpdate");
    return forward(ctx, data, count);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
    if (failing(OpenSslCall::digest_final)) return 0;
    static auto* const forward = real<decltype(EVP_DigestFinal_ex)>("EVP_DigestFinal_ex");
    return forward(ctx, md, size);
}

int RAND_bytes(unsigned char* buffer, int count) {
    if (failing(OpenSslCall::rand_bytes)) return 0;
    static auto* const forward = real<decltype(RAND_bytes)>("RAND_bytes");
    return forward(buffer, count);
}

}  // extern "C"
