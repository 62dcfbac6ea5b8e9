// An installed signature library picks its own code path and offers no
// switch: the signature tests run on it as the portable path, and their AVX2
// instances are skipped.
#include "pqsig/simd.h"

namespace kestrune::pqsig {

bool avx2_enabled() { return false; }
void set_avx2_disabled(bool /*disabled*/) {}

}  // namespace kestrune::pqsig
