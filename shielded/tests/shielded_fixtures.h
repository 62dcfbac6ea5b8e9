// Small builders shared by the shielded tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"
#include "shielded/anon_types.h"
#include "testsupport/bytes.h"

namespace kestrune::testsupport {

// The hex text of 32 bytes of one value: "hh" written 32 times.
inline std::string hex32(const char* hh) {
    std::string text;
    for (int i = 0; i < 32; ++i) text += hh;
    return text;
}

// A note whose commitment matches its contents.
inline privacy::Note committed_note(uint8_t owner, uint64_t value, uint8_t randomness) {
    privacy::Note note{filled(owner), value, filled(randomness), {}};
    note.commitment = privacy::Anon::note_commitment(note);
    return note;
}

// A transaction that passes every structural rule.
inline privacy::PrivateTx well_formed_tx() {
    privacy::PrivateTx tx;
    tx.chain_id = 1;
    tx.inputs = {filled(0x01)};
    tx.nullifiers = {filled(0x02)};
    tx.outputs = {committed_note(0x03, 5, 0x04)};
    tx.proof.assign(32, 0xAB);
    return tx;
}

}  // namespace kestrune::testsupport
