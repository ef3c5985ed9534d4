#include "synth/voice/lfo.h"

#include "synth/voice/dsp.h"

namespace playtune {

namespace {

constexpr float kParamScale = 1.0f / 128.0f;
constexpr float kHalfCycle = 2147483648.0f;  // 2^31
constexpr uint32_t kParkedPhase = 0xFFFFFFFFu;
constexpr uint32_t kHalfPhase = 0x80000000u;

// Polarity selectors (low byte of the parameter); anything else is positive.
constexpr int32_t kNegative = 1;
constexpr int32_t kBipolar = 2;

float shapeValue(Lfo& lfo) {
    const uint32_t u = lfo.phase;
    switch (lfo.shape & 7) {
        case kLfoSaw: return unitFraction(u);
        case kLfoTriangle: {
            uint32_t v = u * 2u;
            if (u >= kHalfPhase) v = ~v;
            return unitFraction(v);
        }
        case kLfoSquare: return u < kHalfPhase ? 0.0f : unitFraction(0xFFFFFFFFu);
        case kLfoSine: return fastSin(unitFraction(u) * kTwoPi) * 0.5f + 0.5f;
        default: {  // sample and hold: a new value after each wrap of the phase
            if (u < lfo.lastPhase) lfo.randomSeed = nextRandom(lfo.randomSeed);
            lfo.lastPhase = u;
            return unitFraction(lfo.randomSeed);
        }
    }
}

}  // namespace

void lfoInit(Lfo& lfo, uint32_t randomSeed) {
    lfo.phase = 0;
    lfo.lastPhase = 0;
    lfo.randomSeed = randomSeed;
}

void lfoSet(Lfo& lfo, float shape, float keySync, float oneShot, float rate, float phase, float polarity,
            float amount) {
    lfo.shape = roundToInt(shape);
    lfo.keySync = roundToInt(keySync);
    lfo.oneShot = roundToInt(oneShot);
    lfo.rate = uint32_t(roundToInt(expRange10(rate * kParamScale) * kHalfCycle * 0.5f));
    // A full half cycle (phase parameter 128) converts to INT32_MIN and
    // doubles to 0: the start phase wraps round to the beginning.
    lfo.startPhase = uint32_t(roundToInt(phase * kParamScale * kHalfCycle)) * 2u;
    switch (roundToInt(polarity) & 0xFF) {
        case kNegative:
            lfo.amount = -amount;
            lfo.offset = 0.0f;
            break;
        case kBipolar:
            lfo.amount = amount;
            lfo.offset = -amount * 0.5f;
            break;
        default:
            lfo.amount = amount;
            lfo.offset = 0.0f;
            break;
    }
}

void lfoNoteOn(Lfo& lfo) {
    if (lfo.keySync != 0) {
        lfo.phase = lfo.startPhase;
        lfo.lastPhase = kParkedPhase;  // sample and hold draws at the next tick
    }
}

void lfoTick(Lfo& lfo) {
    if ((lfo.shape & 7) <= kLfoSampleHold) lfo.output = shapeValue(lfo) * lfo.amount + lfo.offset;
    else lfo.output = 0.0f;  // shapes 5..7 are not valid; they modulate nothing
    const uint32_t before = lfo.phase;
    lfo.phase = before + lfo.rate;
    if (lfo.phase < before && lfo.oneShot != 0) lfo.phase = kParkedPhase;
}

}  // namespace playtune
