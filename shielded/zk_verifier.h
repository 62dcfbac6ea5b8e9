// Proof check of a shielded transaction against an anchor root.
//
// A proof of 4096..64000 bytes passes when bytes 0..31 repeat the transaction's
// claimed anchor root and bytes 32..63 equal the first half of
// SHA3-512(anchor || claimed root). Bytes from 64 on are not examined.
#pragma once

#include <string>

#include "core/types.h"
#include "shielded/anon_types.h"

namespace kestrune::privacy {

struct ZkVerifier {
    Hash32 circuit_id{};  // identifies the circuit; takes no part in verify

    // Reads only tx.anchor_root and tx.proof. Tests size, anchor binding and
    // transcript in that order; the first failure replaces `error` with its
    // message and returns false. On success `error` is cleared.
    bool verify(const PrivateTx& tx, const Hash32& anchor, std::string& error) const;
};

}  // namespace kestrune::privacy
