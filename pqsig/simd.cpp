#include "pqsig/simd.h"

#include <atomic>

#include "pqsig/avx2_target.h"

namespace kestrune::pqsig {
namespace {

std::atomic<bool> g_disabled{false};

bool processor_has_avx2() {
#ifdef KESTRUNE_AVX2_BUILD
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

bool avx2_enabled() {
    static const bool available = processor_has_avx2();
    return available && !g_disabled.load(std::memory_order_relaxed);
}

void set_avx2_disabled(bool disabled) { g_disabled = disabled; }

}  // namespace kestrune::pqsig
