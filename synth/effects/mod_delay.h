// Modulated stereo delay: two read positions swept by one triangle LFO, with
// feedback, linearly interpolated reads and a signed wet level. Channels run
// it in place on 2048-sample lines (chorus, flanger, short echo); the global
// bus runs it on 32768-sample lines as the song's echo, mono in, added out.
#pragma once
#include <cstdint>

#include "synth/engine/rate_constants.h"
#include "synth/voice/simd.h"

namespace playtune {

struct ModDelay {
    float* left;        // line of mask + 1 floats, owned by the engine
    float* right;       // same length as left
    int32_t mask;       // line length - 1; the length is a power of two
    int32_t writePos;   // 0..mask
    int32_t leftDelay;  // base delays, samples
    int32_t rightDelay;
    uint32_t lfoPhase;     // Q32, one LFO cycle is 2^32
    uint32_t lfoStep;      // phase increment per stereo frame
    uint32_t rightOffset;  // added to the phase for the right side
    int32_t depth;         // LFO depth, samples (0..1023 nominal)
    float feedback;
    float dry;
    float wet;  // exactly +0.0 switches the unit off
};

// Gives the delay its lines (mask + 1 floats each), which must hold zeros,
// and sets write position and LFO phase to zero; settings untouched.
void modDelayInit(ModDelay& d, float* left, float* right, uint32_t mask);
// Write position, LFO phase and both lines to zero; settings untouched.
void modDelayClear(ModDelay& d);
// p0..p6 (nominal 0..128): mix, feedback, left time, right time, LFO rate,
// LFO depth, LFO phase offset.
void modDelaySet(ModDelay& d, float mix, float feedback, float leftTime, float rightTime, float lfoRate, float lfoDepth,
                 float lfoPhase, const RateConstants& rate);
// Channel form: n interleaved stereo frames processed in place. The SIMD set
// only chooses how many frames go side by side.
void modDelayRenderInPlace(ModDelay& d, float* buffer, int n, SimdSet simd = SimdSet::kBaseline);
// Global form: n mono input samples feed both sides; the wet outputs are
// added into n interleaved stereo frames of output. No dry path.
void modDelayRenderAdd(ModDelay& d, const float* input, float* output, int n, SimdSet simd = SimdSet::kBaseline);

}  // namespace playtune
