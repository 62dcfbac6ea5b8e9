// The balance step that both the parallel checks and the transaction rules
// run: kernel 0's excess against the output commitments, with no inputs.
#pragma once

#include "core/chain_records.h"

namespace kestrune::chain {

// `tx` must hold at least one kernel.
bool kernel_sum_holds(const Transaction& tx);

}  // namespace kestrune::chain
