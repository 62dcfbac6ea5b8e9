/*
 * Encodes, decodes and judges a commit journal: two lengths and two optional state-file images,
 * taken before and after a commit. encode_journal writes a fixed-size body followed by an 8-byte
 * check cut from the body's SHA3-512 digest. decode_journal accepts only that exact size, a
 * matching check, non-negative lengths and flag bytes of 0 or 1. judge_journal compares a decoded
 * journal with the state and length found on disk.
 */
#include "chain/commit_journal.h"

#include <algorithm>

#include "core/byte_writer.h"
#include "core/hash.h"

namespace kestrune::state {
namespace {

constexpr size_t kCheckBytes = 8;
// Two little-endian 64-bit lengths, then each state as one flag byte and its full bytes.
constexpr size_t kBodyBytes = 8 + 8 + 2 * (1 + sizeof(StateFileBytes));

void append_state(Bytes& out, const std::optional<StateFileBytes>& state) {
    out.push_back(state ? 1 : 0);
    // An absent state is still written as zero bytes, so every journal has the same size and
    // offsets.
    append_bytes(out, state.value_or(StateFileBytes{}));
}

Bytes check_of(const uint8_t* body) {
    const Hash64 digest = hash::sha3_512(body, kBodyBytes);
    return Bytes(digest.begin(), digest.begin() + kCheckBytes);
}

uint64_t read_le64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
    return value;
}

// False when the flag byte is neither 0 nor 1.
bool read_state(const uint8_t* bytes, std::optional<StateFileBytes>& state) {
    if (bytes[0] > 1) return false;
    if (bytes[0] == 1) {
        state.emplace();
        std::copy_n(bytes + 1, state->size(), state->begin());
    }
    return true;
}

}  // namespace

Bytes encode_journal(const CommitJournal& journal) {
    Bytes out;
    out.reserve(kBodyBytes + kCheckBytes);
    append_le(out, static_cast<uint64_t>(journal.length_before));
    append_le(out, static_cast<uint64_t>(journal.length_after));
    append_state(out, journal.state_before);
    append_state(out, journal.state_after);
    append_bytes(out, check_of(out.data()));
    return out;
}

std::optional<CommitJournal> decode_journal(const Bytes& bytes) {
    if (bytes.size() != kBodyBytes + kCheckBytes) return std::nullopt;
    // The check is compared before any field is read, so a torn or altered journal decodes to
    // nullopt.
    if (!std::equal(bytes.begin() + kBodyBytes, bytes.end(), check_of(bytes.data()).begin())) return std::nullopt;
    CommitJournal journal;
    journal.length_before = static_cast<off_t>(read_le64(bytes.data()));
    journal.length_after = static_cast<off_t>(read_le64(bytes.data() + 8));
    const uint8_t* states = bytes.data() + 16;
    if (journal.length_before < 0 || journal.length_after < 0 || !read_state(states, journal.state_before) ||
        !read_state(states + 1 + sizeof(StateFileBytes), journal.state_after)) {
        return std::nullopt;
    }
    return journal;
}

JournalVerdict judge_journal(const CommitJournal& journal, const std::optional<StateFileBytes>& state_found,
                             off_t length_found) {
    JournalVerdict verdict;
    // The state file is replaced last, so it says whether the commit got
    // through; a state file that is neither was written by a later commit,
    // which only ran once this one had finished.
    if (state_found == journal.state_after) {
        // When the before and after states are equal, this branch wins. Example: length_after 3200
        // with 3168 found gives missing_bytes 32, and any longer length found gives 0.
        verdict.missing_bytes = std::max<off_t>(0, journal.length_after - length_found);
    } else if (state_found == journal.state_before) {
        verdict.cut_back = length_found > journal.length_before;
    }
    return verdict;
}

}  // namespace kestrune::state
