// A channel's effect chain: compressor, shelving equaliser, distortion and
// modulated delay, then output level and the post-fader sends.
#pragma once
#include <cstdint>

namespace playtune {

struct ChannelEffects {
    float reverbSendGain;
};

void initChannelEffects(ChannelEffects& c, float* lineLeft, float* lineRight, uint32_t mask);
void setChannelEffects(ChannelEffects& c, const float* params);  // the 25 channel parameters
// Processes channelBuffer (n stereo frames) and adds into mainMix, reverbSend, delaySend.
void renderChannelEffects(ChannelEffects& c, float* channelBuffer, int n, float* mainMix, float* reverbSend,
                          float* delaySend);

}  // namespace playtune
