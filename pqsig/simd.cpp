/*
 * Picks the vector path once per process from CPUID and from the register state the operating
 * system saves (XCR0). A process-wide atomic cap, set by force_signature_path and starting at
 * avx512, is combined with the detected path by taking the lower of the two. With no forcing, the
 * processor's own path therefore applies.
 */
#include "pqsig/simd.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "pqsig/avx2_target.h"

#ifdef KESTRUNE_AVX2_BUILD
#include <cpuid.h>
#endif

namespace kestrune::pqsig {
namespace {

#ifdef KESTRUNE_AVX2_BUILD
// The register state the operating system saves and restores (XCR0).
uint64_t enabled_register_state() {
    uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t{hi} << 32) | lo;
}

SignaturePath detect() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return SignaturePath::portable;
    const bool osxsave = (ecx & bit_OSXSAVE) != 0, avx = (ecx & bit_AVX) != 0;
    // Leaf 7, which reports AVX2, BMI2 and AVX-512, exists only when the maximum leaf is at least
    // 7.
    if (!osxsave || !avx || __get_cpuid_max(0, nullptr) < 7) return SignaturePath::portable;
    const uint64_t xcr0 = enabled_register_state();
    constexpr uint64_t kYmmState = 0x6;   // SSE and upper-ymm halves
    constexpr uint64_t kZmmState = 0xe0;  // opmask, upper-zmm halves, zmm16-31
    // Without operating-system support for saving the ymm state, the AVX instructions cannot be
    // used even if the processor has them.
    if ((xcr0 & kYmmState) != kYmmState) return SignaturePath::portable;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    // The vector paths pack fields with BMI2's bit gather and scatter.
    if ((ebx & bit_AVX2) == 0 || (ebx & bit_BMI2) == 0) return SignaturePath::portable;
    const bool avx512 = (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512VL) != 0;
    // AVX-512 additionally needs the opmask and zmm state saved; without it the processor falls
    // back to the AVX2 path.
    return avx512 && (xcr0 & kZmmState) == kZmmState ? SignaturePath::avx512 : SignaturePath::avx2;
}
#else
SignaturePath detect() { return SignaturePath::portable; }
#endif

std::atomic<SignaturePath> g_forced{SignaturePath::avx512};

}  // namespace

SignaturePath processor_signature_path() {
    // A function-local static is initialised exactly once, even when several threads call this
    // concurrently.
    static const SignaturePath path = detect();
    return path;
}

SignaturePath signature_path() {
    // The lower path wins because the enum is declared in ascending order.
    return std::min(processor_signature_path(), g_forced.load(std::memory_order_relaxed));
}

SignaturePath force_signature_path(SignaturePath path) {
    g_forced.store(path, std::memory_order_relaxed);
    return signature_path();
}

}  // namespace kestrune::pqsig
