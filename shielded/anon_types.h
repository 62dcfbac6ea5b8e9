// The shielded records and the operations that reduce them to 32-byte values.
//
// Keys, nullifiers, note commitments and transaction identifiers are SHA-256
// digests of text preimages. Those texts are consensus encodings: anyone who
// builds shielded transactions must write them byte for byte as the node does
// (32-byte values and proof bytes as lower-case hex, numbers as plain unsigned
// decimal, joined by "|", "," and ":"). Every operation here is a pure function
// of its arguments and safe to call from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace kestrune::privacy {

// The proof length window of the structural rules. It only counts bytes, and is
// wider than the proof verifier's own window.
inline constexpr size_t kStructuralMinProofBytes = 32;
inline constexpr size_t kStructuralMaxProofBytes = 524288;

// One shielded note. The commitment must equal Anon::note_commitment(note).
struct Note {
    Hash32 owner_pk{};    // public key of the owner (AnonKeys::pk)
    uint64_t value = 0;   // amount; a valid note never carries 0
    Hash32 randomness{};  // blinding value of the commitment
    Hash32 commitment{};
};

// One shielded transaction, a plain value (copies are deep).
struct PrivateTx {
    uint64_t chain_id = 0;
    Hash32 anchor_root{};  // the root the proof claims
    std::vector<Hash32> inputs;
    std::vector<Hash32> nullifiers;  // of the notes being spent
    std::vector<Note> outputs;
    uint64_t extra = 0;  // read only by the identifier
    Bytes proof;
    Hash32 tx_hash{};  // carried as its builder set it; nothing computes or tests it
};

// Key pair of one shielded account.
struct AnonKeys {
    Hash32 pk{};  // public key that notes name as their owner
    Hash32 sk{};  // spending key from which nullifiers are made
};

struct Anon {
    Anon() = delete;

    // sk = SHA-256("sk_v1_mainnet|" + seed), seed bytes taken as they are (NULs included);
    // pk = SHA-256("pk_v1_mainnet|" + hex(sk)).
    static AnonKeys derive_from_seed(const std::string& seed);

    // SHA-256("nf_v1_mainnet|" + hex(sk) + "|" + hex(note_ref)).
    static Hash32 nullifier(const Hash32& sk, const Hash32& note_ref);

    // SHA-256(hex(owner_pk) + "|" + value + "|" + hex(randomness)); the note's own
    // commitment member takes no part.
    static Hash32 note_commitment(const Note& note);

    // SHA-256 of the identifier text: chain id, anchor root, the three list sizes and
    // extra, then every input, nullifier and output (each item closed by ","), then
    // "|proof=" and the proof hex. tx_hash takes no part.
    static Hash32 tx_id(const PrivateTx& tx);

    // Structural rules, first failure wins: chain id not 0, at least one input, one
    // nullifier and one output, at most 16 outputs, proof of 32..524288 bytes, no two
    // equal nullifiers, then per output a non-zero value and a matching commitment.
    // On failure `error` is replaced by the rule's message; on success it is cleared.
    static bool validate_basic(const PrivateTx& tx, std::string& error);
};

}  // namespace kestrune::privacy
