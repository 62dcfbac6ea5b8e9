// Transactions whose kernel 0 carries a real ML-DSA-87 signature over
// Transaction::signing_message(), as every signer makes it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "chain/tests/chain_test_support.h"
#include "core/chain_records.h"
#include "core/crypto.h"
#include "core/hash.h"

namespace kestrune::testsupport {

// One key pair for the whole test program: generation is the slow part.
inline const crypto::PqKeyPair& test_keys() {
    static const crypto::PqKeyPair keys = crypto::generate_pq_keypair();
    return keys;
}

// Signs kernel 0 in place; the public key is set first, since it is part of
// the signed message.
inline void sign_kernel0(Transaction& tx) {
    TxKernel& kernel = tx.kernels.front();
    kernel.public_key = test_keys().public_key;
    kernel.signature = crypto::pq_sign(test_keys().secret_key, tx.signing_message());
}

inline Transaction signed_tx(uint8_t id, std::vector<Hash32> nullifiers, std::vector<TxOutput> outputs) {
    Transaction tx;
    tx.tx_id = filled(id);
    tx.nullifiers = std::move(nullifiers);
    tx.outputs = std::move(outputs);
    tx.kernels.push_back(TxKernel{filled<Commitment>(0x0E), {}, {}, 0});
    sign_kernel0(tx);
    return tx;
}

// A block over `transactions` whose header's Merkle root matches their ids.
inline Block block_of(uint64_t height, std::vector<Transaction> transactions) {
    Block block;
    block.header.height = height;
    block.header.bits = GENESIS_BITS;
    std::vector<Hash32> ids;
    for (const Transaction& tx : transactions) ids.push_back(tx.tx_id);
    block.header.merkle_root = hash::calculate_mmr_root(ids);
    block.transactions = std::move(transactions);
    return block;
}

}  // namespace kestrune::testsupport
