// Which signature path runs: the portable code or one of the hand-written
// vector paths, chosen once at run time from the processor (and what the
// operating system saves on a context switch), and lowered by tests and
// benchmarks so that every path is checked on one machine. All paths give
// bit-identical results.
#pragma once

namespace kestrune::pqsig {

// Ordered: each path may also run the code of every path below it.
enum class SignaturePath { portable, avx2, avx512 };

// The highest path this processor and operating system allow.
SignaturePath processor_signature_path();

// The path in force: the forced one (see below), capped at the processor's.
SignaturePath signature_path();

// Forces a path for the whole process (tests and benchmarks); a path the
// processor lacks is capped at processor_signature_path(). Returns the path now in force.
SignaturePath force_signature_path(SignaturePath path);

// Whether the AVX2 code may run (true on the AVX-512 path too).
inline bool avx2_enabled() { return signature_path() >= SignaturePath::avx2; }
// Whether the AVX-512 (F and VL) code may run.
inline bool avx512_enabled() { return signature_path() >= SignaturePath::avx512; }

}  // namespace kestrune::pqsig
