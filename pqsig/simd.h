// Which hand-written vector paths run: chosen once at run time from the
// processor (and what the operating system saves on a context switch), and
// lowered by tests and benchmarks so that every path is checked on one machine.
// All paths give bit-identical results.
#pragma once

namespace kestrune::pqsig {

// Ordered: each level may also run the code of every level below it.
enum class SimdLevel { portable, avx2, avx512 };

// The highest level this processor and operating system allow.
SimdLevel processor_simd_level();

// The level in force: the forced one (see below), capped at the processor's.
SimdLevel simd_level();

// Forces a level for the whole process (tests and benchmarks); a level the
// processor lacks is capped at processor_simd_level(). Returns the level now in force.
SimdLevel force_simd_level(SimdLevel level);

// Whether the AVX2 code may run (true on the AVX-512 level too).
inline bool avx2_enabled() { return simd_level() >= SimdLevel::avx2; }
// Whether the AVX-512 (F and VL) code may run.
inline bool avx512_enabled() { return simd_level() >= SimdLevel::avx512; }

}  // namespace kestrune::pqsig
