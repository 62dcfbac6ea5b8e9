// The node's signature check against anything a block can carry. The first
// byte chooses what the rest is:
//   even: an arbitrary triple: public-key length and signature length (16-bit
//         little-endian each), the key, the signature, and the message (the
//         remaining bytes), each cut short where the input ends;
//   odd:  edits to one valid triple, 4 bytes each: field (pk, signature,
//         message) and operation (flip bits, or resize with a fill byte),
//         16-bit little-endian position or new length, the byte.
// Whatever the input, only the untouched valid triple may verify.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/crypto.h"
#include "pqsig/mldsa87.h"

namespace {

using ByteVector = std::vector<uint8_t>;
namespace mldsa87 = kestrune::pqsig::mldsa87;

struct Triple {
    ByteVector public_key, signature, message;

    ByteVector& field(uint8_t selector) {
        return selector % 3 == 0 ? public_key : selector % 3 == 1 ? signature : message;
    }
    bool operator==(const Triple&) const = default;
};

// Fixed seed and deterministic signing, so every crash reproduces from its input.
Triple make_valid_triple() {
    const std::array<uint8_t, kestrune::pqsig::kSeedBytes> seed{7, 1, 2, 3};
    const std::array<uint8_t, kestrune::pqsig::kSeedBytes> no_randomness{};
    Triple t{ByteVector(kestrune::pqsig::kPublicKeyBytes), ByteVector(kestrune::pqsig::kSignatureBytes),
             ByteVector{'k', 'e', 's', 't', 'r', 'u', 'n', 'e'}};
    std::array<uint8_t, kestrune::pqsig::kSecretKeyBytes> secret_key{};
    if (!mldsa87::keypair_from_seed(mldsa87::PublicKeyOut(t.public_key.data(), t.public_key.size()), secret_key,
                                    seed) ||
        !mldsa87::sign(mldsa87::SignatureOut(t.signature.data(), t.signature.size()), secret_key, t.message, {},
                       no_randomness) ||
        !kestrune::crypto::pq_verify(t.public_key, t.message, t.signature)) {
        std::abort();
    }
    return t;
}

const Triple& valid_triple() {
    static const Triple triple = make_valid_triple();
    return triple;
}

size_t read_u16(const uint8_t* p) { return size_t{p[0]} | size_t{p[1]} << 8; }

// Takes up to `count` bytes from the front of [data, end).
ByteVector take(const uint8_t*& data, const uint8_t* end, size_t count) {
    const size_t available = static_cast<size_t>(end - data);
    const size_t n = count < available ? count : available;
    ByteVector out(data, data + n);
    data += n;
    return out;
}

Triple arbitrary_triple(const uint8_t* data, const uint8_t* end) {
    if (end - data < 4) return {};
    const size_t key_length = read_u16(data), signature_length = read_u16(data + 2);
    data += 4;
    Triple t;
    t.public_key = take(data, end, key_length);
    t.signature = take(data, end, signature_length);
    t.message = take(data, end, static_cast<size_t>(end - data));
    return t;
}

Triple edited_valid_triple(const uint8_t* data, const uint8_t* end) {
    Triple t = valid_triple();
    for (; end - data >= 4; data += 4) {
        ByteVector& field = t.field(data[0]);
        const size_t position = read_u16(data + 1);
        const uint8_t byte = data[3];
        if (data[0] / 3 % 2 == 0) {
            if (!field.empty()) field[position % field.size()] ^= byte;
        } else {
            field.resize(position, byte);
        }
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t* end = data + size;
    const Triple t = data[0] % 2 == 0 ? arbitrary_triple(data + 1, end) : edited_valid_triple(data + 1, end);
    if (kestrune::crypto::pq_verify(t.public_key, t.message, t.signature) && !(t == valid_triple())) std::abort();
    return 0;
}
