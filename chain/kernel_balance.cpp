/*
 * Checks a transaction's balance by giving crypto::verify_kernel_sum no inputs, every output
 * commitment and kernel 0's excess.
 */
#include "chain/kernel_balance.h"

#include <vector>

#include "core/crypto.h"

namespace kestrune::chain {

bool kernel_sum_holds(const Transaction& tx) {
    std::vector<Commitment> commitments;
    commitments.reserve(tx.outputs.size());
    for (const TxOutput& output : tx.outputs) commitments.push_back(output.commitment);
    return crypto::verify_kernel_sum({}, commitments, tx.kernels.front().excess);
}

}  // namespace kestrune::chain
