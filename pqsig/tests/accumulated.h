// The accumulated-vector check: key pairs from a SHAKE128 stream of seeds,
// deterministic signatures of the empty message, all absorbed into a second
// SHAKE128 whose first 32 output bytes are compared with a known value.
#pragma once

#include <string>

namespace kestrune::pqsig::testing {

struct AccumulatedResult {
    std::string digest_hex;    // 64 hex characters
    int failed_rounds = 0;     // rounds whose key generation, signing or verification failed
};

AccumulatedResult run_accumulated_vectors(int rounds);

}  // namespace kestrune::pqsig::testing
