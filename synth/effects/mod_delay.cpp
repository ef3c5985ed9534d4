#include "synth/effects/mod_delay.h"

#include <cmath>
#include <cstring>

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"

namespace playtune {

namespace {

constexpr float kInv128 = 1.0f / 128.0f;
constexpr float kLfoRateScale = 1973915.5f;  // 2^32 / 44100 * 20.27 Hz, exact in single
constexpr float kHalfCycle = 2147483648.0f;  // 2^31

// Rises from 0 to 2^32 - 2 over the first half cycle, falls back over the second.
inline uint32_t triangle(uint32_t phase) {
    return (phase << 1) ^ uint32_t(int32_t(phase) >> 31);
}

// One side of one frame. `back` is 1 for the right side and 0 for the left:
// the right read sits one slot further back, so it lags the left by a frame.
inline float delaySide(float* line, int32_t mask, int32_t w, int32_t base, uint32_t tri,
                       uint32_t depth, int32_t back, float in, float feedback, float dry,
                       float wet) {
    const uint64_t swing = uint64_t(tri) * depth;  // whole.fraction in Q32
    const int32_t whole = int32_t(uint32_t(swing >> 32));
    const uint32_t fraction = uint32_t(swing);
    const int32_t r = (w - (base + whole) - back) & mask;
    // 1 - f exactly: 2 minus the float 1 + f built from the top 23 fraction bits.
    const float weight = 2.0f - bitCast<float>(0x3F800000u | (fraction >> 9));
    const float s0 = line[r];
    const float s1 = line[(r + 1) & mask];
    const float d = s0 + weight * (s1 - s0);
    line[w] = in + feedback * d;
    return dry * in + wet * d;
}

inline bool switchedOff(const ModDelay& d) { return bitCast<uint32_t>(d.wet) == 0; }

}  // namespace

void modDelayClear(ModDelay& d) {
    d.writePos = 0;
    d.lfoPhase = 0;
    const size_t bytes = (size_t(d.mask) + 1) * sizeof(float);
    std::memset(d.left, 0, bytes);
    std::memset(d.right, 0, bytes);
}

void modDelaySet(ModDelay& d, float mix, float feedback, float leftTime, float rightTime,
                 float lfoRate, float lfoDepth, float lfoPhase, const RateConstants& rate) {
    float wet = (mix - 64.0f) * kInv128;
    wet = wet + wet;
    d.wet = wet;
    d.dry = 1.0f - std::fabs(wet);
    // Below 64 the wet signal is inverted. A mix byte above 128 gives |wet| > 1
    // and a negative dry level: louder, but finite, so it is left as it is.

    float fb = (feedback - 64.0f) * kInv128;
    fb = fb + fb;
    // Feedback bytes above 128 (raw patch or global bytes up to 255) would give
    // a loop gain above 1 and an echo that grows until it overflows. We limit
    // the feedback to 1, which keeps every such setting finite; 0..128 never
    // reaches the limit, and the lower end cannot go below -1.
    if (fb > 1.0f) fb = 1.0f;
    d.feedback = fb;

    // 8 for the channel lines, 248 for the global lines. Times above 128 give
    // delays past the line length; the masked reads wrap them, which is finite.
    const float timeFactor = float(d.mask - 1023) * kInv128;
    d.leftDelay = roundToInt(leftTime * timeFactor);
    d.rightDelay = roundToInt(rightTime * timeFactor);

    d.lfoStep = uint32_t(roundToInt(expRange10(lfoRate * kInv128) * kLfoRateScale * rate.rateScale));
    d.depth = roundToInt(lfoDepth * kInv128 * 1023.0f);
    // Phase bytes of 192 and above put the product past 2^31; the conversion
    // then yields INT32_MIN as the processor's does, and the shift makes the
    // offset 0. Harmless, so kept.
    d.rightOffset = uint32_t(roundToInt((lfoPhase - 64.0f) * kInv128 * kHalfCycle)) << 1;
}

void modDelayRenderInPlace(ModDelay& d, float* buffer, int n) {
    if (switchedOff(d)) return;
    float* const left = d.left;
    float* const right = d.right;
    const int32_t mask = d.mask;
    const int32_t leftDelay = d.leftDelay, rightDelay = d.rightDelay;
    const uint32_t step = d.lfoStep, offset = d.rightOffset, depth = uint32_t(d.depth);
    const float feedback = d.feedback, dry = d.dry, wet = d.wet;
    int32_t w = d.writePos;
    uint32_t phase = d.lfoPhase;
    for (int i = 0; i < n; ++i) {
        float* frame = buffer + 2 * i;
        frame[1] = delaySide(right, mask, w, rightDelay, triangle(phase + offset), depth, 1,
                             frame[1], feedback, dry, wet);
        frame[0] = delaySide(left, mask, w, leftDelay, triangle(phase), depth, 0, frame[0],
                             feedback, dry, wet);
        phase += step;
        w = (w + 1) & mask;
    }
    d.writePos = w;
    d.lfoPhase = phase;
}

void modDelayRenderAdd(ModDelay& d, const float* input, float* output, int n) {
    if (switchedOff(d)) return;
    float* const left = d.left;
    float* const right = d.right;
    const int32_t mask = d.mask;
    const int32_t leftDelay = d.leftDelay, rightDelay = d.rightDelay;
    const uint32_t step = d.lfoStep, offset = d.rightOffset, depth = uint32_t(d.depth);
    const float feedback = d.feedback, wet = d.wet;
    constexpr float kNoDry = 0.0f;  // the global echo has no dry path
    int32_t w = d.writePos;
    uint32_t phase = d.lfoPhase;
    for (int i = 0; i < n; ++i) {
        const float in = input[i];
        const float outR = delaySide(right, mask, w, rightDelay, triangle(phase + offset), depth,
                                     1, in, feedback, kNoDry, wet);
        const float outL = delaySide(left, mask, w, leftDelay, triangle(phase), depth, 0, in,
                                     feedback, kNoDry, wet);
        output[2 * i] += outL;
        output[2 * i + 1] += outR;
        phase += step;
        w = (w + 1) & mask;
    }
    d.writePos = w;
    d.lfoPhase = phase;
}

}  // namespace playtune
