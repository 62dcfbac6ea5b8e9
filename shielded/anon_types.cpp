/*
 * Computes the shielded digests by writing each consensus preimage text into a PreimageText and
 * hashing it with SHA-256, and checks a transaction's structural rules. Each operation reserves
 * room for its longest possible text up front, appends the pieces in a fixed order (hex for
 * 32-byte values and proof bytes, plain decimal for numbers, separators between), then takes the
 * digest. validate_basic reuses note_commitment to check each output and a sorted copy of the
 * nullifiers to find repeats.
 */
#include "shielded/anon_types.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "core/error.h"
#include "core/hash.h"

namespace kestrune::privacy {
namespace {

// Length of a 32-byte value written as hex, two characters per byte.
constexpr size_t kHashHexChars = 64;
constexpr size_t kMaxDecimalDigits = 20;  // 2^64 - 1

// validate_basic accepts 16 outputs and refuses 17 with "too many outputs".
constexpr size_t kMaxOutputs = 16;

// Builds one preimage text in a buffer reserved up front, so a preimage costs a
// single allocation however many pieces it has.
class PreimageText {
public:
    explicit PreimageText(size_t capacity) { text_.reserve(capacity); }

    PreimageText& add(std::string_view piece) {
        text_.append(piece);
        return *this;
    }

    // Grows the text by two characters per byte and lets hash::write_hex fill that tail in place,
    // with no temporary string.
    PreimageText& add_hex(const uint8_t* data, size_t count) {
        const size_t at = text_.size();
        text_.resize(at + 2 * count);
        hash::write_hex(data, count, text_.data() + at);
        return *this;
    }

    PreimageText& add_hex(const Hash32& value) { return add_hex(value.data(), value.size()); }

    // Plain unsigned decimal, as the classic locale writes it: no sign, grouping or padding.
    PreimageText& add_decimal(uint64_t value) {
        char digits[kMaxDecimalDigits];
        // Twenty characters hold the longest value, 18446744073709551615, so the buffer always
        // fits and the result's error code is not read.
        const auto written = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, written.ptr);
        return *this;
    }

    Hash32 digest() const { return hash::sha256(text_); }

private:
    std::string text_;
};

// Taken by value so the caller's order is untouched; after sorting, equal values sit side by side,
// so one adjacent scan finds any repeat.
bool has_duplicate(std::vector<Hash32> values) {
    std::sort(values.begin(), values.end());
    return std::adjacent_find(values.begin(), values.end()) != values.end();
}

}  // namespace

AnonKeys Anon::derive_from_seed(const std::string& seed) {
    constexpr std::string_view kSkTag = "sk_v1_mainnet|";
    constexpr std::string_view kPkTag = "pk_v1_mainnet|";
    AnonKeys keys;
    keys.sk = PreimageText(kSkTag.size() + seed.size()).add(kSkTag).add(seed).digest();
    // pk hashes the hex text of sk, not its raw bytes: a 14-character tag plus 64 hex characters.
    keys.pk = PreimageText(kPkTag.size() + kHashHexChars).add(kPkTag).add_hex(keys.sk).digest();
    return keys;
}

Hash32 Anon::nullifier(const Hash32& sk, const Hash32& note_ref) {
    constexpr std::string_view kTag = "nf_v1_mainnet|";
    // Capacity is exact: tag, two 64-character hex values and the one "|" between them.
    return PreimageText(kTag.size() + 2 * kHashHexChars + 1).add(kTag).add_hex(sk).add("|").add_hex(note_ref).digest();
}

// Room for two hex values, two "|" and the longest decimal value; a value of 7 uses one of those
// 20 digit places.
Hash32 Anon::note_commitment(const Note& note) {
    return PreimageText(2 * kHashHexChars + 2 + kMaxDecimalDigits)
        .add_hex(note.owner_pk)
        .add("|")
        .add_decimal(note.value)
        .add("|")
        .add_hex(note.randomness)
        .digest();
}

Hash32 Anon::tx_id(const PrivateTx& tx) {
    // Five decimal fields (chain id, three list sizes, extra), the anchor hex and the six "|" that
    // follow each of them.
    constexpr size_t kHeadChars = 5 * kMaxDecimalDigits + kHashHexChars + 6;
    constexpr size_t kListItemChars = kHashHexChars + 1;
    // Owner, randomness and commitment hex, the value digits, three ":" and the closing ",".
    constexpr size_t kOutputItemChars = 3 * kHashHexChars + kMaxDecimalDigits + 4;
    constexpr std::string_view kProofTag = "|proof=";

    // The extra 2 covers the "|" after the input list and after the nullifier list.
    PreimageText text(kHeadChars + 2 + kListItemChars * (tx.inputs.size() + tx.nullifiers.size()) +
                      kOutputItemChars * tx.outputs.size() + kProofTag.size() + 2 * tx.proof.size());
    text.add_decimal(tx.chain_id).add("|").add_hex(tx.anchor_root).add("|");
    text.add_decimal(tx.inputs.size()).add("|");
    text.add_decimal(tx.nullifiers.size()).add("|");
    text.add_decimal(tx.outputs.size()).add("|");
    text.add_decimal(tx.extra).add("|");
    for (const Hash32& input : tx.inputs) text.add_hex(input).add(",");
    text.add("|");
    for (const Hash32& nullifier : tx.nullifiers) text.add_hex(nullifier).add(",");
    text.add("|");
    for (const Note& note : tx.outputs) {
        text.add_hex(note.owner_pk).add(":").add_decimal(note.value).add(":");
        text.add_hex(note.randomness).add(":").add_hex(note.commitment).add(",");
    }
    text.add(kProofTag).add_hex(tx.proof.data(), tx.proof.size());
    return text.digest();
}

bool Anon::validate_basic(const PrivateTx& tx, std::string& error) {
    if (tx.chain_id == 0) return fail(error, "chain_id=0");
    if (tx.inputs.empty()) return fail(error, "no inputs");
    if (tx.nullifiers.empty()) return fail(error, "no nullifiers");
    if (tx.outputs.empty()) return fail(error, "no outputs");
    if (tx.outputs.size() > kMaxOutputs) return fail(error, "too many outputs");
    if (tx.proof.size() < kStructuralMinProofBytes || tx.proof.size() > kStructuralMaxProofBytes) {
        return fail(error, "bad proof size");
    }
    // Every nullifier is checked before any output is looked at.
    if (has_duplicate(tx.nullifiers)) return fail(error, "duplicate nullifier");
    for (const Note& note : tx.outputs) {
        if (note.value == 0) return fail(error, "zero output");
        // The commitment is recomputed from owner, value and randomness; a note whose stored
        // commitment differs is refused.
        if (note_commitment(note) != note.commitment) return fail(error, "bad output commitment");
    }
    // On success the error text from an earlier failed call is cleared.
    error.clear();
    return true;
}

}  // namespace kestrune::privacy
