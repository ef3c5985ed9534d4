// The global effect bus: reverb and echo returns, the master cut filters and
// the master compressor, configured from the song's 22 global bytes.
#pragma once
#include <cstdint>

namespace playtune {

struct CutFilters {
    float lowCutCoef, lowCutLeft, lowCutRight;
    float highCutCoef, highCutLeft, highCutRight;
};

struct GlobalBus {
    float values[22];  // the global bytes as floats
    CutFilters cut;
};

void globalBusInit(GlobalBus& g, float* delayLeft, float* delayRight, uint32_t mask);
void globalBusSet(GlobalBus& g, const uint8_t* globals);
// Adds the reverb and echo returns into mainMix, then filters and compresses it in place.
void globalBusRender(GlobalBus& g, float* mainMix, const float* reverbSend, const float* delaySend, int n);
void renderCutFilters(CutFilters& c, float* mainMix, int n);

}  // namespace playtune
