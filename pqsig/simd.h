// Whether the hand-written AVX2 paths (four-way Keccak, the transforms and
// products of poly.h) run: chosen once at run time from the processor, and
// switchable off by tests so that the portable paths are checked on any machine.
// Both paths give bit-identical results.
#pragma once

namespace kestrune::pqsig {

bool avx2_enabled();
void set_avx2_disabled(bool disabled);

}  // namespace kestrune::pqsig
