#include "synth/voice/voice.h"

namespace playtune {

// In a file of its own: the engine renders its voices in batches, so only
// tests and benchmarks call this, and the players need not carry it.
void voiceRender(Voice& v, int n, float* channelBuffer, float* buf) {
    voiceRenderSources(v, n, buf);
    Voice* voices[1] = {&v};
    float amps[kVoiceMaxFrame];
    float* ampBuf = amps;
    voiceFilterBatch(voices, &buf, &ampBuf, 1, n, SimdSet::kBaseline);
    voiceMix(v, n, buf, amps, channelBuffer);
}

}  // namespace playtune
