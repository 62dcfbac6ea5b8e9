// The accumulated-vector check: key pairs from a SHAKE128 stream of seeds,
// deterministic signatures of the empty message, all absorbed into a second
// SHAKE128 whose first 32 output bytes are compared with a known value.
#pragma once

namespace kestrune::testsupport {

// Runs `rounds` rounds and expects every one to verify and the final digest
// to equal `expected_hex` (64 hex characters).
void expect_accumulated_digest(int rounds, const char* expected_hex);

}  // namespace kestrune::testsupport
