#include "synth/voice/simd.h"

namespace playtune {

namespace {

SimdSet detectSimdSet() {
#ifdef PLAYTUNE_HAVE_AVX2
    __builtin_cpu_init();  // may run before the constructors that would otherwise do it
    if (__builtin_cpu_supports("avx2")) return SimdSet::kAvx2;
#endif
    return SimdSet::kBaseline;
}

}  // namespace

// Asked once: an engine reset inside the render path then reads the answer
// rather than asking the processor again.
SimdSet processorSimdSet() {
    static const SimdSet detected = detectSimdSet();
    return detected;
}

}  // namespace playtune
