// The in-memory wallet of one shielded account: its key pair, a running
// balance of the notes credited to it, and the nullifiers it has marked spent.
//
// The wallet is value-initialised (all-zero keys, zero balance, empty set).
// `balance` is atomic so that lock-free readers (the RPC threads) never see a
// torn value while a writer runs; the spent set and the keys have no guard, so
// writers must not run beside one another or beside readers of the set.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/types.h"
#include "shielded/anon_types.h"

namespace kestrune::state {
class StateDB;
}

namespace kestrune::wallet {

struct PrivateWallet {
    privacy::AnonKeys keys{};                            // fixed at creation
    mutable std::atomic<uint64_t> balance{0};            // sum of ingested values, modulo 2^64
    std::unordered_set<std::string> spent_nullifiers{};  // hex texts of nullifiers marked spent

    // Prints "[WALLET] Scanning blockchain for personal funds..." (flushed), resets
    // the balance to 0 and returns 0. The state is not read.
    uint64_t calculate_balance_from_state(const state::StateDB& state) const;

    // Hex text of SHA-256("view|" + hex(keys.pk)); the spending key never enters.
    std::string export_viewing_key() const;

    // Adds the note's value (wrapping) when its owner key equals keys.pk; nothing
    // else of the note is looked at, and the same note counts each time.
    void ingest_note(const privacy::Note& note);

    // Writes Anon::nullifier(keys.sk, note_ref) to `nullifier` on every call;
    // returns true when that nullifier has not been marked spent.
    bool spendable_nullifier(const Hash32& note_ref, Hash32& nullifier) const;

    void mark_spent(const Hash32& nullifier);
};

}  // namespace kestrune::wallet
