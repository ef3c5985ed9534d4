#include "songformat/tick_frames.h"

namespace playtune {

uint32_t tickGapFrames(uint32_t ticks, uint32_t tempoFactor, uint32_t tickDivisor, uint32_t& remainderAcc) {
    const uint64_t product = uint64_t(ticks) * tempoFactor;
    uint32_t q = uint32_t(product / tickDivisor);
    const uint32_t r = uint32_t(product % tickDivisor);
    const uint32_t sum = remainderAcc + r;
    if (sum < r) ++q;  // only a carry out of 32 bits adds a frame
    remainderAcc = sum;
    return q;
}

}  // namespace playtune
