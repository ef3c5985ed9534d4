#include "synth/effects/global_bus.h"

namespace playtune {

void globalBusInit(GlobalBus&, float*, float*, uint32_t) {}
void globalBusSet(GlobalBus& g, const uint8_t* globals) {
    for (int k = 0; k < 22; ++k) g.values[k] = float(globals[k]);
}
void globalBusRender(GlobalBus& g, float* mainMix, const float*, const float*, int n) {
    renderCutFilters(g.cut, mainMix, n);
}
void renderCutFilters(CutFilters&, float*, int) {}

}  // namespace playtune
