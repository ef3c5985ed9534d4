#include "synth/effects/compressor.h"

#include <cmath>
#include <cstring>

#include "synth/voice/dsp.h"

namespace playtune {

namespace {

constexpr float kPeakFall = 0.9998f;      // per-sample peak decay (time constant 5000 samples)
constexpr float kRmsNorm = 0.011048543f;  // 1/sqrt(8192)
constexpr float kLookaheadPerMs = 44.1f;  // ring slots per millisecond of look-ahead
constexpr int32_t kMaxLookahead = kCompLookaheadFrames - 1;

// The running sum is kept exactly as updated, in single precision: after loud
// material leaves the window, rounding can leave it a little below zero. Only
// its square root treats a negative sum as silence, so the level (and with it
// the gain) stays finite.
inline float rmsRoot(float sum) { return std::sqrt(sum > 0.0f ? sum : 0.0f); }

void detect(Compressor& c, const float* buf, int32_t n) {
    const float s = c.scale;
    float* level = c.level;
    switch (c.modeWord & 3) {
        case 0: {  // peak, linked
            float peak = c.peakLeft;
            for (int32_t i = 0; i < n; ++i) {
                const float m = (buf[2 * i] + buf[2 * i + 1]) * 0.5f;
                const float a = std::fabs(m);
                const float fall = peak * kPeakFall;
                peak = a > fall ? a : fall;
                level[2 * i] = level[2 * i + 1] = peak * s;
            }
            c.peakLeft = peak;
            break;
        }
        case 1: {  // RMS, linked: the ring holds 8192 single squares
            float sum = c.rmsSumLeft;
            int32_t k = c.rmsPos;
            float* ring = c.rmsRing;
            for (int32_t i = 0; i < n; ++i) {
                const float m = (buf[2 * i] + buf[2 * i + 1]) * 0.5f;
                const float sq = m * m;
                sum = (sum - ring[k]) + sq;
                ring[k] = sq;
                level[2 * i] = level[2 * i + 1] = (rmsRoot(sum) * kRmsNorm) * s;
                k = (k + 1) & (kCompRmsWindow - 1);
            }
            c.rmsSumLeft = sum;
            c.rmsPos = k;
            break;
        }
        case 2: {  // peak, independent
            float peakL = c.peakLeft, peakR = c.peakRight;
            for (int32_t i = 0; i < n; ++i) {
                const float aL = std::fabs(buf[2 * i]);
                const float fallL = peakL * kPeakFall;
                peakL = aL > fallL ? aL : fallL;
                const float aR = std::fabs(buf[2 * i + 1]);
                const float fallR = peakR * kPeakFall;
                peakR = aR > fallR ? aR : fallR;
                level[2 * i] = peakL * s;
                level[2 * i + 1] = peakR * s;
            }
            c.peakLeft = peakL;
            c.peakRight = peakR;
            break;
        }
        default: {  // 3: RMS, independent: the ring holds 8192 (left, right) pairs
            float sumL = c.rmsSumLeft, sumR = c.rmsSumRight;
            int32_t k = c.rmsPos;
            float* ring = c.rmsRing;
            for (int32_t i = 0; i < n; ++i) {
                const float xL = buf[2 * i], xR = buf[2 * i + 1];
                const float sqL = xL * xL, sqR = xR * xR;
                sumL = (sumL - ring[2 * k]) + sqL;
                ring[2 * k] = sqL;
                sumR = (sumR - ring[2 * k + 1]) + sqR;
                ring[2 * k + 1] = sqR;
                level[2 * i] = (rmsRoot(sumL) * kRmsNorm) * s;
                level[2 * i + 1] = (rmsRoot(sumR) * kRmsNorm) * s;
                k = (k + 1) & (kCompRmsWindow - 1);
            }
            c.rmsSumLeft = sumL;
            c.rmsSumRight = sumR;
            c.rmsPos = k;
            break;
        }
    }
}

// One side (0 left, 1 right) of the gain stage, starting at ring slot k0.
// Returns the slot after the last frame; the smoothed gain is updated in g.
int32_t applyGain(Compressor& c, float* buf, int32_t n, int32_t side, int32_t k0,
                  float& gain) {
    const float s = c.scale, r = c.ratio, out = c.outputGain;
    const float attack = c.attackCoef, release = c.releaseCoef;
    const int32_t last = c.lookahead;
    float(*ring)[2] = c.lookaheadRing;
    float g = gain;
    int32_t k = k0;
    for (int32_t i = 0; i < n; ++i) {
        const float x = buf[2 * i + side];
        const float l = c.level[2 * i + side];
        const float d = ring[k][side];
        ring[k][side] = x * s;
        ++k;
        if (k > last) k = 0;
        const float target = l < 1.0f ? 1.0f : 1.0f / (1.0f + (l - 1.0f) * r);
        const float coef = target < g ? attack : release;
        g = g + (target - g) * coef;
        buf[2 * i + side] = (d * out) * g;
    }
    gain = g;
    return k;
}

void renderChunk(Compressor& c, float* buf, int32_t n) {
    detect(c, buf, n);
    const int32_t k0 = c.lookaheadPos;
    float gL = c.gainLeft, gR = c.gainRight;
    applyGain(c, buf, n, 0, k0, gL);
    c.lookaheadPos = applyGain(c, buf, n, 1, k0, gR);
    c.gainLeft = gL;
    c.gainRight = gR;
}

}  // namespace

void compInit(Compressor& comp) {
    // Lowest byte only: peak detector, independent sides, active.
    comp.modeWord = int32_t((uint32_t(comp.modeWord) & ~0xFFu) | 2u);
}

void compSet(Compressor& comp, const float* p) {
    // Two's complement arithmetic on the converted values (done unsigned so
    // that it wraps instead of overflowing).
    const uint32_t mode = (uint32_t(roundToInt(p[0])) - 1u) & 5u;
    comp.modeWord = int32_t(mode + 2u * uint32_t(roundToInt(p[1])));

    if (comp.modeWord != comp.lastModeWord) {
        comp.lastModeWord = comp.modeWord;
        comp.peakLeft = comp.peakRight = 0.0f;
        comp.rmsSumLeft = comp.rmsSumRight = 0.0f;
        std::memset(comp.rmsRing, 0, sizeof comp.rmsRing);
        comp.gainLeft = comp.gainRight = 1.0f;
    }

    // Raw look-ahead bytes of 130 and above would give L > 5699 and run past
    // the ring; L is clamped to the last slot (and, defensively, to at least 0).
    int32_t lookahead = roundToInt(p[3] * kLookaheadPerMs);
    if (lookahead > kMaxLookahead) lookahead = kMaxLookahead;
    if (lookahead < 0) lookahead = 0;
    comp.lookahead = lookahead;

    // Threshold 8 * 2^(10(p4/128 - 1)): 1/128 .. 8 for 0..128. Raw bytes up to
    // 255 give at most about 7.7e3, so s stays a normal positive float.
    float threshold = expRange10(p[4] * (1.0f / 128.0f));
    threshold = threshold * 2.0f;
    threshold = threshold * 2.0f;
    threshold = threshold * 2.0f;
    comp.scale = 1.0f / threshold;

    const float makeUp = roundToInt(p[2]) == 0 ? threshold : 1.0f;
    comp.outputGain = makeUp * pow2((p[8] - 64.0f) * 0.0625f);

    // Ratios above 1 (raw bytes above 128) only make the gain computer push
    // harder; 1 + (l - 1) r stays >= 1 for l >= 1, so the target stays finite.
    comp.ratio = p[5] * (1.0f / 128.0f);

    // Raw bytes up to 255 give coefficients down to 2^-24 and 2^-32: slow but
    // positive and finite. The output gain reaches at most about 3.9e3 times a
    // threshold of about 7.7e3 (make-up off), still far from overflow.
    comp.attackCoef = pow2(p[6] * (1.0f / 128.0f) * -12.0f);
    comp.releaseCoef = pow2(p[7] * (1.0f / 128.0f) * -16.0f);
}

void compRender(Compressor& comp, float* buffer, int32_t n) {
    if (comp.modeWord & 4) return;  // bypass: nothing moves
    // The shared level buffer holds 280 frames; longer runs go in pieces. The
    // two sides never interact in the gain stage, so this changes no sample.
    while (n > 0) {
        const int32_t chunk = n < kCompMaxFrames ? n : kCompMaxFrames;
        renderChunk(comp, buffer, chunk);
        buffer += 2 * chunk;
        n -= chunk;
    }
}

}  // namespace playtune
