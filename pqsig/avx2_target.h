// Whether this build can hold the hand-written AVX2 paths: x86-64 with a
// compiler that takes per-function target attributes. The rest of the library
// stays portable; only functions marked AVX2_FN may use AVX2 instructions, and
// they run only when avx2_enabled() (simd.h) says the processor has them.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KESTRUNE_AVX2_BUILD 1
#define AVX2_FN __attribute__((target("avx2")))
#endif
