#include "synth/voice/lanes.h"

namespace playtune {

namespace {

LaneSet detectLaneSet() {
#ifdef PLAYTUNE_HAVE_AVX2_LANES
    __builtin_cpu_init();  // may run before the constructors that would otherwise do it
    if (__builtin_cpu_supports("avx2")) return LaneSet::kAvx2;
#endif
    return LaneSet::kBaseline;
}

}  // namespace

// Asked once: an engine reset inside the render path then reads the answer
// rather than asking the processor again.
LaneSet processorLaneSet() {
    static const LaneSet detected = detectLaneSet();
    return detected;
}

}  // namespace playtune
