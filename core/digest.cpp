#include "core/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <new>

namespace kestrune::hash::detail {
namespace {

// OpenSSL must not tear its state down at exit: detached connection threads
// may still be hashing, or freeing their digest contexts, while exit
// processing runs. The choice counts only at OpenSSL's first initialisation,
// so it is made while the program loads, before any digest.
[[maybe_unused]] const int g_openssl_kept_at_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};
struct CtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const EVP_MD* fetched(Algorithm algorithm) {
    // Fetching an algorithm takes a global lookup; doing it once keeps that
    // lookup off every digest.
    static const std::unique_ptr<EVP_MD, MdFree> sha256{EVP_MD_fetch(nullptr, "SHA2-256", nullptr)};
    static const std::unique_ptr<EVP_MD, MdFree> sha3_512{EVP_MD_fetch(nullptr, "SHA3-512", nullptr)};
    const EVP_MD* md = algorithm == Algorithm::sha256 ? sha256.get() : sha3_512.get();
    if (md == nullptr) throw std::bad_alloc();
    return md;
}

EVP_MD_CTX* thread_context() {
    thread_local const std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
    if (!ctx) throw std::bad_alloc();
    return ctx.get();
}

}  // namespace

void digest2(Algorithm algorithm, const void* first, size_t first_count, const void* second,
             size_t second_count, uint8_t* out) {
    EVP_MD_CTX* ctx = thread_context();
    EVP_DigestInit_ex(ctx, fetched(algorithm), nullptr);
    EVP_DigestUpdate(ctx, first, first_count);
    if (second_count != 0) EVP_DigestUpdate(ctx, second, second_count);
    EVP_DigestFinal_ex(ctx, out, nullptr);
}

void digest(Algorithm algorithm, const void* data, size_t count, uint8_t* out) {
    digest2(algorithm, data, count, nullptr, 0, out);
}

}  // namespace kestrune::hash::detail
