// Sorts 32-byte records in unsigned byte-wise order, in place: a radix pass
// on each of the first two bytes spreads well-mixed keys (nullifiers are
// hash outputs) into buckets small enough for a comparison sort, without the
// buffer that a merge or a stable radix sort needs.
#pragma once

#include "core/types.h"

namespace kestrune::state {

void sort_records(Hash32* first, Hash32* last);

}  // namespace kestrune::state
