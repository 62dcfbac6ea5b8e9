// An installed signature library picks its own code path and offers no
// switch: the signature tests run on it as the portable path, and their AVX2
// and AVX-512 instances are skipped.
#include "pqsig/simd.h"

namespace kestrune::pqsig {

SimdLevel processor_simd_level() { return SimdLevel::portable; }
SimdLevel simd_level() { return SimdLevel::portable; }
SimdLevel force_simd_level(SimdLevel /*level*/) { return SimdLevel::portable; }

}  // namespace kestrune::pqsig
