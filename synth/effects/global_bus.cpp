/*
 * Sets up and runs the master bus. Init gives the echo its lines and the compressor its rings. Set
 * turns the global bytes into floats kept in values and configures each unit from its own slice of
 * them. Render then runs the reverb, the echo, the cut filters and the compressor on the main mix,
 * in that order.
 */
#include "synth/effects/global_bus.h"

#include "synth/voice/dsp.h"

namespace playtune {

namespace {
constexpr float kInv128 = 1.0f / 128.0f;
// Bytes above 127 would give cut coefficients above 1.0 and, from 181 on, an
// unstable filter: file images may hold any byte, so the coefficients are
// computed from at most 127 (coefficient 1.0). The songs stay within 0..127.
constexpr float kMaxCutByte = 127.0f;

// Squares (b + 1)/128. Byte 127 gives exactly 1.0 and byte 63 gives 0.25, so small bytes give very
// small coefficients.
float cutCoefficient(float byte) {
    const float b = byte > kMaxCutByte ? kMaxCutByte : byte;
    const float x = (b + 1.0f) * kInv128;
    return x * x;
}
}  // namespace

void globalBusInit(GlobalBus& g, float* delayLeft, float* delayRight, uint32_t mask, CompressorRings& rings) {
    reverbInit(g.reverb);
    modDelayInit(g.delay, delayLeft, delayRight, mask);
    compInit(g.comp, rings);
}

void globalBusSet(GlobalBus& g, const uint8_t* globals, const RateConstants& rate) {
    float* G = g.values;
    for (int k = 0; k < kGlobalParamCount; ++k) G[k] = float(globals[k]);
    const float* rev = G + globalParam(GlobalUnit::kReverb, 0);
    const float* del = G + globalParam(GlobalUnit::kDelay, 0);
    const float* cut = G + globalParam(GlobalUnit::kCut, 0);
    reverbSet(g.reverb, rev[ReverbParam::kTime], rev[ReverbParam::kDamping], rev[ReverbParam::kLowCut],
              rev[ReverbParam::kInput], rate);
    modDelaySet(g.delay, del[DelayParam::kMix], del[DelayParam::kFeedback], del[DelayParam::kLeft],
                del[DelayParam::kRight], del[DelayParam::kLfoRate], del[DelayParam::kLfoDepth],
                del[DelayParam::kLfoPhase], rate);
    // The compressor reads its nine values straight from the float copy, in the order compSet
    // expects.
    compSet(g.comp, G + globalParam(GlobalUnit::kComp, 0));
    g.cut.lowCutCoef = cutCoefficient(cut[CutParam::kLowCut]);
    g.cut.highCutCoef = cutCoefficient(cut[CutParam::kHighCut]);
}

void globalBusRender(GlobalBus& g, float* mainMix, const float* reverbSend, const float* delaySend, int n,
                     SimdSet simd) {
    // The returns go into the mix before filtering, so the cut filters and the master compressor
    // also act on the reverb and the echo.
    reverbRender(g.reverb, reverbSend, mainMix, n);
    modDelayRenderAdd(g.delay, delaySend, mainMix, n, simd);
    renderCutFilters(g.cut, mainMix, n);
    compRender(g.comp, mainMix, n);
}

void renderCutFilters(CutFilters& c, float* mix, int n) {
    // Only bytes of 127 and above give exactly 1.0. The high cut is then skipped, and its state
    // keeps whatever it held.
    const bool highCutOff = bitCast<uint32_t>(c.highCutCoef) == bitCast<uint32_t>(1.0f);
    float aL = c.lowCutLeft, aR = c.lowCutRight, bL = c.highCutLeft, bR = c.highCutRight;
    const float lowCoef = c.lowCutCoef, highCoef = c.highCutCoef;
    for (int i = 0; i < n; ++i) {
        // Low cut: input minus a one-pole low-pass taken before it advances.
        float hL = mix[2 * i] - aL;
        // With coefficient 1.0 the low-pass takes about the current input, so the next output is
        // roughly a first difference.
        aL = aL + hL * lowCoef;
        if (!highCutOff) {
            bL = bL + (hL - bL) * highCoef;
            hL = bL;
        }
        mix[2 * i] = hL;
        float hR = mix[2 * i + 1] - aR;
        aR = aR + hR * lowCoef;
        if (!highCutOff) {
            bR = bR + (hR - bR) * highCoef;
            hR = bR;
        }
        mix[2 * i + 1] = hR;
    }
    c.lowCutLeft = aL;
    c.lowCutRight = aR;
    c.highCutLeft = bL;
    c.highCutRight = bR;
}

}  // namespace playtune
