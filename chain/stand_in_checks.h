// Stand-ins for the two block checks that no test data can pass.
//
// No header that anyone can find meets the proof-of-work target (bytes 3 to
// 63 of a 512-bit hash must be zero), and a real ML-DSA-87 signature cannot
// also carry the proof layout that the same bytes must hold. To exercise
// every later step of acceptance and application, tests construct the chain
// classes with these stand-ins through StandInAccess, a friend that only the
// tests define (chain/tests/stand_in_access.h). The public constructors always
// use the real checks; there is no global hook and nothing to switch at run
// time, so the node itself cannot take this path.
#pragma once

#include <functional>

#include "core/chain_records.h"
#include "core/types.h"

namespace kestrune::chain {

// Replaces BlockHeader::verify_pow.
using ProofOfWorkCheck = std::function<bool(const BlockHeader& header)>;
// Replaces ParallelScheduler::execute_shielded_contract; may be called from
// several threads at once.
using ShieldedProofCheck = std::function<bool(const Transaction& tx, const Hash32& anchor)>;

struct StandInChecks {
    ProofOfWorkCheck proof_of_work;     // empty: the real check
    ShieldedProofCheck shielded_proof;  // empty: the real check
};

struct StandInAccess;  // defined by the tests only

// The header's target test, or its stand-in when one is installed.
inline bool passes_proof_of_work(const ProofOfWorkCheck& stand_in, const BlockHeader& header) {
    return stand_in ? stand_in(header) : header.verify_pow();
}

}  // namespace kestrune::chain
