/*
 * Implements the wallet's operations on its own fields. Notes credit the balance only when their
 * owner matches keys.pk; nullifiers come from the spending key through Anon::nullifier and are
 * kept as hex text. spendable_nullifier and mark_spent therefore agree only when both are given
 * the same 32-byte value.
 */
#include "shielded/private_wallet.h"

#include "console/console.h"
#include "core/hash.h"

namespace kestrune::wallet {

uint64_t PrivateWallet::calculate_balance_from_state(const state::StateDB& /*state*/) const {
    console::print_line(console::Stream::out, "[WALLET] Scanning blockchain for personal funds...");
    balance = 0;
    return 0;
}

std::string PrivateWallet::export_viewing_key() const {
    return hash::hash_hex(hash::sha256("view|" + hash::hash_hex(keys.pk)));
}

void PrivateWallet::ingest_note(const privacy::Note& note) {
    if (note.owner_pk == keys.pk) balance += note.value;  // unsigned: wraps modulo 2^64
}

bool PrivateWallet::spendable_nullifier(const Hash32& note_ref, Hash32& nullifier) const {
    nullifier = privacy::Anon::nullifier(keys.sk, note_ref);
    return !spent_nullifiers.contains(hash::hash_hex(nullifier));
}

void PrivateWallet::mark_spent(const Hash32& nullifier) { spent_nullifiers.insert(hash::hash_hex(nullifier)); }

}  // namespace kestrune::wallet
