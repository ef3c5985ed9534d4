#include "synth/voice/oscillator.h"

#include <cmath>

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"

namespace playtune {

namespace {

constexpr float kInv128 = 0.0078125f;
constexpr float kSemitone = 0.0833333358168602f;  // 1/12 in single precision
constexpr float kThreeHalfPi = 4.71238899230957f;
constexpr double kC3 = -0.16666, kC5 = 0.0083143, kC7 = -0.00018542;  // fastSin's

// Which segments of the waveform the sample's stretch of phase (phase - inc, phase]
// touches: 4 * prevBelow + 2 * wrapped + below. A stretch narrower than the
// 23-bit fraction (inc < 512, so d == 0) is a point sample: the crossing
// formulas would divide by d == 0 and give inf or NaN, so it keeps the code of
// the segment the phase lies in (the limit of those formulas as d -> 0).
inline int crossingCode(uint32_t phase, uint32_t inc, uint32_t threshold, bool pointSample) {
    const bool below = phase < threshold;
    if (pointSample) return below ? 5 : 0;
    const bool wrapped = phase < inc;
    const bool prevBelow = phase - inc < threshold;
    return 4 * int(prevBelow) + 2 * int(wrapped) + int(below);
}

// Combine a sample with the buffer: add, or multiply for ring modulation.
inline float combine(float y, float b, bool ring) { return ring ? y * b : y + b; }

void renderTriangleSaw(Oscillator& osc, float* buf, int n, bool ring) {
    uint32_t phase = osc.phase;
    const uint32_t inc = osc.increment;
    const uint32_t thr = osc.colorThreshold;
    const float g = osc.gain;
    const float d = unitFraction(inc);
    const float c = unitFraction(thr);
    const float kf = -g / (1.0f - c);  // slope factor of the falling segment
    const float kr = g / c;            // of the rising segment
    const float dInv = 1.0f / d;
    const float oneMinusD = 1.0f - d;
    const bool point = d == 0.0f;
    for (int i = 0; i < n; ++i) {
        const float phi = unitFraction(phase);
        const float x = phi - c;
        float y;
        switch (crossingCode(phase, inc, thr, point)) {
            case 0:
            case 6:
                y = (2.0f * x - d) * kf + g;
                break;
            case 5:
            case 1:
                y = (2.0f * x - d) * kr + g;
                break;
            case 4: {  // crosses the peak
                const float e = x - d;
                y = (x * x * kf - e * e * kr) * dInv + g;
                break;
            }
            case 3: {  // crosses the cycle start, falling into rising
                const float u = (1.0f + x) - d;
                y = g - ((u * u * kf - x * x * kr) + g) * dInv;
                break;
            }
            case 2:  // crosses the cycle start and the whole rising segment
                y = g - ((2.0f * x + oneMinusD) * oneMinusD * kf + g) * dInv;
                break;
            default:  // 7: crosses the whole falling segment and the cycle start
                y = g - ((2.0f * x + oneMinusD) * oneMinusD * kr + g) * dInv;
                break;
        }
        buf[i] = combine(y, buf[i], ring);
        phase += inc;
    }
    osc.phase = phase;
}

void renderPulse(Oscillator& osc, float* buf, int n, bool ring) {
    uint32_t phase = osc.phase;
    const uint32_t inc = osc.increment;
    const uint32_t thr = osc.colorThreshold;
    const float g = osc.gain;
    const float d = unitFraction(inc);
    const float c = unitFraction(thr);
    const float e = g / d;
    const float high = g + (2.0f * c - 2.0f) * e;  // whole low part and the cycle start
    const float low = 2.0f * c * e - g;            // cycle start and the whole high part
    const bool point = d == 0.0f;
    for (int i = 0; i < n; ++i) {
        const float phi = unitFraction(phase);
        float y;
        switch (crossingCode(phase, inc, thr, point)) {
            case 0:
            case 6:
                y = -g;
                break;
            case 5:
            case 1:
                y = g;
                break;
            case 4:  // falls from high to low at c
                y = g + 2.0f * (c - phi) * e;
                break;
            case 3:  // passes the cycle start into the high part
                y = 2.0f * phi * e - g;
                break;
            case 2:
                y = low;
                break;
            default:  // 7
                y = high;
                break;
        }
        buf[i] = combine(y, buf[i], ring);
        phase += inc;
    }
    osc.phase = phase;
}

void renderSine(Oscillator& osc, float* buf, int n, bool ring) {
    uint32_t phase = osc.phase;
    const uint32_t inc = osc.increment;
    const float g = osc.gain;
    for (int i = 0; i < n; ++i) {
        // Quarter-cycle shift and mirror put the phase on the rising half,
        // mapped onto [-pi/2, pi/2) for the polynomial.
        uint32_t u = phase + 0x40000000u;
        if (u >= 0x80000000u) u = ~u;
        const float t = float(u >> 8) * 0x1p-23f;  // exact
        const float x = (1.0f + t) * kPi - kThreeHalfPi;
        const float x2 = x * x;
        float p = addRound(mulRound(x2, kC7), kC5);
        p = addRound(x2 * p, kC3);
        p = 1.0f + x2 * p;
        const float y = g * x * p;
        buf[i] = combine(y, buf[i], ring);
        phase += inc;
    }
    osc.phase = phase;
}

void renderNoise(Oscillator& osc, float* buf, int n, bool ring) {
    uint32_t seed = osc.noiseSeed;
    const float f = osc.noiseFreq;
    const float q = osc.noiseDamping;
    const float g = osc.gain;
    float low = osc.noiseLow;
    float band = osc.noiseBand;
    for (int i = 0; i < n; ++i) {
        seed = nextRandom(seed);
        const float w = unitFractionTwo(seed) - 3.0f;  // white, [-1, 1)
        low = low + f * band;
        const float high = (w - q * band) - low;
        band = band + f * high;
        const float y = ((high + low) * q + band) * g;
        buf[i] = combine(y, buf[i], ring);
    }
    osc.noiseSeed = seed;
    osc.noiseLow = low;
    osc.noiseBand = band;
}

void renderPhaseMod(Oscillator& osc, float* buf, int n, bool ring) {
    uint32_t phase = osc.phase;
    const uint32_t inc = osc.increment;
    const float g = osc.gain;
    for (int i = 0; i < n; ++i) {
        const float m = buf[i];  // what the earlier oscillators left
        const float phi = unitFraction(phase);
        const float a = (m * 2.0f + (1.0f + phi)) * kTwoPi;
        const float y = fastSin(a) * g;
        buf[i] = ring ? y * m : y;
        phase += inc;
    }
    osc.phase = phase;
}

}  // namespace

void oscInit(Oscillator& osc, uint32_t noiseSeed) {
    osc.phase = 0;
    osc.noiseLow = 0.0f;
    osc.noiseBand = 0.0f;
    osc.noiseSeed = noiseSeed;
}

void oscSet(Oscillator& osc, const float* q, const RateConstants& rate) {
    osc.mode = roundToInt(q[0]);
    osc.flags = roundToInt(q[1]);
    osc.pitchOffset = (q[2] - 64.0f) + (q[3] - 64.0f) * kInv128;
    oscUpdatePitch(osc, rate);
    osc.gain = q[5] * kInv128;
    const float c = q[4] * kInv128;
    // A product of 2^31 or more converts to INT32_MIN, so color 128 wraps to 0.
    osc.colorThreshold = uint32_t(roundToInt(c * 2147483648.0f)) * 2u;
    osc.noiseDamping = 1.0f - std::sqrt(c);
}

void oscUpdatePitch(Oscillator& osc, const RateConstants& rate) {
    const float t = osc.pitchOffset;
    osc.noiseFreq = expRange10((t + 64.0f) * kInv128) * rate.rateScale;
    const float p = t + osc.basePitch;
    // 2^31 or more converts to INT32_MIN, whose bits are the increment 2^31
    // (half the sample rate).
    osc.increment = uint32_t(roundToInt(pow2((p - 60.0f) * kSemitone) * rate.pitchScale));
}

void oscRender(Oscillator& osc, float* buffer, int n) {
    const bool ring = (osc.flags & 1) != 0;
    switch (osc.mode & 7) {
        case kOscTriangleSaw: renderTriangleSaw(osc, buffer, n, ring); break;
        case kOscPulse: renderPulse(osc, buffer, n, ring); break;
        case kOscSine: renderSine(osc, buffer, n, ring); break;
        case kOscNoise: renderNoise(osc, buffer, n, ring); break;
        case kOscPhaseMod: renderPhaseMod(osc, buffer, n, ring); break;
        default: break;  // off: buffer and phase untouched
    }
}

}  // namespace playtune
