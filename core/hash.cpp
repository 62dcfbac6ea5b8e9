/*
 * Implements the digests and proof-of-work hash of hash.h over the per-thread helpers of digest.h,
 * writing results straight into fixed arrays; latticed_pow_hash digests data and nonce in one
 * pass, mixes the 64-byte state kMixPasses times, then digests it again.
 */
#include "core/hash.h"

#include <cstdlib>

#include "core/digest.h"

namespace kestrune::hash {
namespace {

// Changing the pass count changes every header hash.
constexpr int kMixPasses = 4;

}  // namespace

Hash64 sha3_512(const uint8_t* data, uint64_t count) {
    Hash64 out;
    detail::digest(detail::Algorithm::sha3_512, data, count, out.data());
    return out;
}

Hash32 sha256(const std::string& data) {
    Hash32 out;
    detail::digest(detail::Algorithm::sha256, data.data(), data.size(), out.data());
    return out;
}

std::string to_hex(const uint8_t* data, uint64_t count) {
    std::string text(2 * count, '\0');
    write_hex(data, count, text.data());
    return text;
}

std::string hash_hex(const Hash32& h) { return to_hex(h.data(), h.size()); }
std::string hash_hex(const Hash64& h) { return to_hex(h.data(), h.size()); }

bool from_hex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        // Each pair is read exactly as strtol reads a two-character text, so
        // leading blanks, signs and embedded NULs behave as that reader does.
        const char pair[3] = {text[i], text[i + 1], '\0'};
        char* end = nullptr;
        const long value = std::strtol(pair, &end, 16);
        if (*end != '\0') return false;
        // Two hex digits give at most 0xff; a signed pair such as -1 passes the end check and
        // becomes 0xff after the mask.
        out.push_back(static_cast<uint8_t>(static_cast<unsigned long>(value) & 0xffu));
    }
    return true;
}

Hash64 latticed_pow_hash(const uint8_t* data, uint64_t count, uint64_t nonce) {
    uint8_t nonce_le[8];
    // Low byte first: nonce 0x0102 gives 02 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) nonce_le[i] = static_cast<uint8_t>(nonce >> (8 * i));

    Hash64 state;
    detail::digest2(detail::Algorithm::sha3_512, data, count, nonce_le, sizeof nonce_le, state.data());
    for (int pass = 0; pass < kMixPasses; ++pass) lattice_mix_pass(state);
    return sha3_512(state.data(), state.size());
}

}  // namespace kestrune::hash
