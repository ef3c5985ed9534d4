#include "synth/effects/channel_effects.h"

namespace playtune {

void initChannelEffects(ChannelEffects&, float*, float*, uint32_t) {}
void setChannelEffects(ChannelEffects&, const float*) {}
void renderChannelEffects(ChannelEffects&, float*, int, float*, float*, float*) {}

}  // namespace playtune
