#include "core/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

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

const char* name_of(Algorithm algorithm) { return algorithm == Algorithm::sha256 ? "SHA2-256" : "SHA3-512"; }

const EVP_MD* fetched(Algorithm algorithm) {
    // Fetching an algorithm takes a global lookup; doing it once keeps that
    // lookup off every digest. An algorithm that the loaded providers lack
    // stays missing for the life of the process.
    static const std::unique_ptr<EVP_MD, MdFree> sha256{EVP_MD_fetch(nullptr, name_of(Algorithm::sha256), nullptr)};
    static const std::unique_ptr<EVP_MD, MdFree> sha3_512{EVP_MD_fetch(nullptr, name_of(Algorithm::sha3_512), nullptr)};
    const EVP_MD* md = algorithm == Algorithm::sha256 ? sha256.get() : sha3_512.get();
    if (md == nullptr) throw std::runtime_error(std::string("digest algorithm unavailable: ") + name_of(algorithm));
    return md;
}

// A failed step leaves `out` unwritten or partly written, so no digest may be
// returned after it.
void require(int status, Algorithm algorithm, const char* step) {
    if (status != 1) throw std::runtime_error(std::string(name_of(algorithm)) + " digest failed at " + step);
}

void free_context(void* ctx) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

// Each thread keeps one context, freed as the thread ends. It is held under
// a thread key, which hands the destructor the value itself: mingw-w64's
// GCC runs a thread_local object's destructor after the thread's storage is
// freed, so that destructor would free a stale pointer.
pthread_key_t context_key() {
    static const pthread_key_t key = [] {
        pthread_key_t created;
        if (pthread_key_create(&created, free_context) != 0) throw std::bad_alloc();
        return created;
    }();
    return key;
}

EVP_MD_CTX* thread_context() {
    const pthread_key_t key = context_key();
    auto* ctx = static_cast<EVP_MD_CTX*>(pthread_getspecific(key));
    if (ctx != nullptr) return ctx;
    std::unique_ptr<EVP_MD_CTX, CtxFree> created{EVP_MD_CTX_new()};
    if (!created || pthread_setspecific(key, created.get()) != 0) throw std::bad_alloc();
    return created.release();
}

}  // namespace

void digest2(Algorithm algorithm, const void* first, size_t first_count, const void* second, size_t second_count,
             uint8_t* out) {
    EVP_MD_CTX* ctx = thread_context();
    require(EVP_DigestInit_ex(ctx, fetched(algorithm), nullptr), algorithm, "init");
    require(EVP_DigestUpdate(ctx, first, first_count), algorithm, "update");
    if (second_count != 0) require(EVP_DigestUpdate(ctx, second, second_count), algorithm, "update");
    require(EVP_DigestFinal_ex(ctx, out, nullptr), algorithm, "final");
}

void digest(Algorithm algorithm, const void* data, size_t count, uint8_t* out) {
    digest2(algorithm, data, count, nullptr, 0, out);
}

}  // namespace kestrune::hash::detail
