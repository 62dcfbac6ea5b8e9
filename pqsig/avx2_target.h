// Whether this build can hold the hand-written vector paths: x86-64 with a
// compiler that takes per-function target attributes. The rest of the library
// stays portable; only functions marked AVX2_FN may use AVX2 instructions and
// only those marked AVX512_FN may use AVX-512 (F and VL) ones, and they run
// only when avx2_enabled() or avx512_enabled() (simd.h) says so.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12 takes the deliberately undefined pass-through operand inside the
// AVX-512 intrinsics for an uninitialised value; it reports the intrinsics'
// own lines, so silencing it there leaves our code checked.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define KESTRUNE_AVX2_BUILD 1
#define AVX2_FN __attribute__((target("avx2")))
#define AVX512_FN __attribute__((target("avx2,avx512f,avx512vl")))
#endif
