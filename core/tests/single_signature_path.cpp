// An installed signature library picks its own code path and offers no
// switch: the signature tests run on it as the portable path, and their AVX2
// and AVX-512 instances are skipped.
#include "pqsig/simd.h"

namespace kestrune::pqsig {

SignaturePath processor_signature_path() { return SignaturePath::portable; }
SignaturePath signature_path() { return SignaturePath::portable; }
SignaturePath force_signature_path(SignaturePath /*path*/) { return SignaturePath::portable; }

}  // namespace kestrune::pqsig
