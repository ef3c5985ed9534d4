// The global effect bus: reverb and echo returns into the main mix, then the
// master cut filters and the master compressor, configured once per song
// from the 22 global bytes.
#pragma once
#include <cstdint>

#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/params/param_table.h"

namespace playtune {

struct CutFilters {
    float lowCutCoef, lowCutLeft, lowCutRight;
    float highCutCoef, highCutLeft, highCutRight;
};

struct GlobalBus {
    float values[kGlobalParamCount];  // the global bytes as floats (0..255)
    Reverb reverb;
    ModDelay delay;   // the echo, on the engine's long lines
    Compressor comp;  // master compressor
    CutFilters cut;
};

// Reverb cleared, delay given its lines (mask + 1 floats each) and the
// compressor its rings, all holding zeros.
void globalBusInit(GlobalBus& g, float* delayLeft, float* delayRight, uint32_t mask, CompressorRings& rings);
void globalBusSet(GlobalBus& g, const uint8_t* globals, const RateConstants& rate);
// Adds the reverb and echo returns into mainMix, then filters and compresses it in place.
void globalBusRender(GlobalBus& g, float* mainMix, const float* reverbSend, const float* delaySend, int n,
                     SimdSet simd = SimdSet::kBaseline);
void renderCutFilters(CutFilters& c, float* mainMix, int n);

}  // namespace playtune
