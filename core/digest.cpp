#include "core/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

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

EVP_MD_CTX* thread_context() {
    thread_local const std::unique_ptr<EVP_MD_CTX, CtxFree> ctx{EVP_MD_CTX_new()};
    if (!ctx) throw std::bad_alloc();
    return ctx.get();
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
