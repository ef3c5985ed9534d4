// A channel's effect chain: compressor and shelving equaliser, then
// distortion and modulated delay in the patch's order, then the output level
// and the post-fader sends.
#pragma once
#include <cstdint>

#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/shelving_eq.h"
#include "synth/params/param_table.h"
#include "synth/voice/distortion.h"

namespace playtune {

struct ChannelEffects {
    float level;           // output level g
    float reverbSendGain;  // already times g
    float delaySendGain;   // already times g
    int32_t order;         // 0: distortion before delay, else delay first
    ShelfEq shelf;
    Distortion dist;
    ModDelay delay;
    Compressor comp;
    // The parameters of the last set, when known (nonzero): a unit whose
    // inputs are the same bits again keeps what its set made of them then.
    int32_t lastParamsKnown;
    float lastParams[kChannelParamCount];
};

// The delay lines (mask + 1 floats each) and the compressor's rings belong to
// the engine and hold zeros.
void initChannelEffects(ChannelEffects& c, float* lineLeft, float* lineRight, uint32_t mask, CompressorRings& rings);
void setChannelEffects(ChannelEffects& c, const float* params,
                       const RateConstants& rate);  // the kChannelParamCount channel parameters
// Processes channelBuffer (n stereo frames) in place and adds into mainMix, reverbSend, delaySend.
// The SIMD set only chooses how many samples go side by side.
void renderChannelEffects(ChannelEffects& c, float* channelBuffer, int n, float* mainMix, float* reverbSend,
                          float* delaySend, SimdSet simd = SimdSet::kBaseline);
// The same in two steps for several channels, each on its own buffer: first
// the compressor and equaliser of all of them, side by side, then for each
// channel in turn the rest of its chain and its outputs.
void renderChannelFrontBatch(ChannelEffects* const* chains, float* const* buffers, int count, int n, SimdSet simd);
void renderChannelRest(ChannelEffects& c, float* channelBuffer, int n, float* mainMix, float* reverbSend,
                       float* delaySend, SimdSet simd);

}  // namespace playtune
