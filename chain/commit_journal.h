// What a commit that changes the nullifier file leaves in
// "mainnet_data/commit.journal" before it touches the file, so that a start
// after a crash between the two files can tell whether that commit finished
// and take it back when it did not. The journal says which state file the
// commit goes from and to, and the nullifier file's length before and after.
//
// The file: both lengths (64-bit little-endian), then each state as one byte
// (1: there, 0: no state file) and its 104 bytes (zero when not there), then
// the first 8 bytes of SHA3-512 over all of that; a journal that is torn or
// of another length is no journal.
#pragma once

#include <sys/types.h>

#include <array>
#include <optional>

#include "core/types.h"

namespace kestrune::state {

using StateFileBytes = std::array<uint8_t, 104>;

struct CommitJournal {
    off_t length_before = 0;
    off_t length_after = 0;
    std::optional<StateFileBytes> state_before;
    std::optional<StateFileBytes> state_after;
};

Bytes encode_journal(const CommitJournal& journal);
std::optional<CommitJournal> decode_journal(const Bytes& bytes);

// What a start must do with the files the journal speaks of, given the
// state file and the nullifier file's length found.
struct JournalVerdict {
    bool cut_back = false;    // the commit did not finish: cut to length_before
    off_t missing_bytes = 0;  // it finished, and the file lost this much since
};
JournalVerdict judge_journal(const CommitJournal& journal, const std::optional<StateFileBytes>& state_found,
                             off_t length_found);

}  // namespace kestrune::state
