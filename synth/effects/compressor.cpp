#include "synth/effects/compressor.h"

#include <cmath>
#include <cstring>

#include "synth/voice/dsp.h"
#include "synth/voice/simd.h"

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
            float* ring = c.rings->rms;
            c.rmsWritten = 1;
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
            float* ring = c.rings->rms;
            c.rmsWritten = 1;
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

// count floats: to = from times g.
void scaleInto(float* __restrict to, const float* __restrict from, int32_t count, float g) {
    for (int32_t j = 0; j < count; ++j) to[j] = from[j] * g;
}

// The look-ahead ring, both sides: each frame goes in scaled by s and leaves
// L + 1 frames later times the output gain, in place in buf; the gain stage
// multiplies it by the smoothed gain afterwards. Stepping frame by frame,
// frame i would read slot k + i (wrapped) and then write its own input
// there. So the first L + 1 frames of a run take what the ring held, later
// ones the input L + 1 frames back, and each slot keeps the last input
// written to it; done in blocks, which also suits a ring of a single slot.
void delayThroughRing(Compressor& c, float* buf, int32_t n) {
    const float s = c.scale, out = c.outputGain;
    const int32_t slots = c.lookahead + 1;
    float(*ring)[2] = c.rings->lookahead;
    int32_t k = c.lookaheadPos;
    if (k >= slots && n > 0) {
        // The look-ahead shrank below the position: one frame in the old
        // slot, then on from slot 0.
        const float dL = ring[k][0], dR = ring[k][1];
        ring[k][0] = buf[0] * s;
        ring[k][1] = buf[1] * s;
        buf[0] = dL * out;
        buf[1] = dR * out;
        buf += 2;
        --n;
        k = 0;
    }
    float scaled[2 * kCompMaxFrames];
    for (int32_t j = 0; j < 2 * n; ++j) scaled[j] = buf[j] * s;
    const int32_t fromRing = n < slots ? n : slots;
    // Ring to signal from slot k on, wrapping once at most.
    const int32_t untilEnd = fromRing < slots - k ? fromRing : slots - k;
    scaleInto(buf, ring[k], 2 * untilEnd, out);
    scaleInto(buf + 2 * untilEnd, ring[0], 2 * (fromRing - untilEnd), out);
    scaleInto(buf + 2 * fromRing, scaled, 2 * (n - fromRing), out);
    // The newest fromRing frames into their slots, likewise.
    const int32_t first = n - fromRing, slot = (k + first) % slots;
    const int32_t toEnd = fromRing < slots - slot ? fromRing : slots - slot;
    std::memcpy(ring[slot], scaled + 2 * first, sizeof(float) * 2 * size_t(toEnd));
    std::memcpy(ring[0], scaled + 2 * (first + toEnd), sizeof(float) * 2 * size_t(fromRing - toEnd));
    c.lookaheadPos = (k + n) % slots;
}

// The gain computer and its smoother for one frame: the level (relative to
// the threshold) in, the smoothed gain out. The only recursion of the unit,
// written for lanes of any width (F float or a vector): side by side, several
// sides cost about what one costs alone.
template <class F>
F smoothGain(F level, F ratio, F attack, F release, F& gain) {
    const F one = F{} + 1.0f;  // in every lane
    const F target = pick(level < one, one, one / (one + (level - one) * ratio));
    const F coef = pick(target < gain, attack, release);
    gain = gain + (target - gain) * coef;
    return gain;
}

// One compressor, its two sides in one loop: their chains are independent,
// so the processor runs them side by side. The levels become gains in place.
void smoothGains(Compressor& c, int32_t n) {
    const float ratio = c.ratio, attack = c.attackCoef, release = c.releaseCoef;
    float gainLeft = c.gainLeft, gainRight = c.gainRight;
    float* level = c.level;
    for (int32_t i = 0; i < n; ++i) {
        level[2 * i] = smoothGain(level[2 * i], ratio, attack, release, gainLeft);
        level[2 * i + 1] = smoothGain(level[2 * i + 1], ratio, attack, release, gainRight);
    }
    c.gainLeft = gainLeft;
    c.gainRight = gainRight;
}

// Up to W/2 compressors side by side, lanes 2j and 2j + 1 the left and right
// of compressor j; lanes without one smooth silence into a spare buffer.
template <int W>
void smoothGainSimd(Compressor* const* comps, int count, int32_t n) {
    using F = SimdF<W>;
    float settings[4][W] = {};
    float spare[2 * kCompMaxFrames];
    float* levels[W / 2];
    for (int j = 0; j < W / 2; ++j) {
        levels[j] = j < count ? comps[j]->level : spare;
        if (j >= count) continue;
        const Compressor& c = *comps[j];
        settings[0][2 * j] = settings[0][2 * j + 1] = c.ratio;
        settings[1][2 * j] = settings[1][2 * j + 1] = c.attackCoef;
        settings[2][2 * j] = settings[2][2 * j + 1] = c.releaseCoef;
        settings[3][2 * j] = c.gainLeft;
        settings[3][2 * j + 1] = c.gainRight;
    }
    if (count < W / 2) std::memset(spare, 0, sizeof(float) * 2 * size_t(n));
    const F ratio = loadSimd<W>(settings[0]), attack = loadSimd<W>(settings[1]);
    const F release = loadSimd<W>(settings[2]);
    F gain = loadSimd<W>(settings[3]);
    float interleaved[kCompMaxFrames * W];
    stereoToSimd<W>(levels, interleaved, n);
    for (int32_t i = 0; i < n; ++i)
        storeSimd<W>(interleaved + i * W, smoothGain(loadSimd<W>(interleaved + i * W), ratio, attack, release, gain));
    simdToStereo<W>(interleaved, levels, n);
    storeSimd<W>(settings[3], gain);
    for (int j = 0; j < count; ++j) {
        comps[j]->gainLeft = settings[3][2 * j];
        comps[j]->gainRight = settings[3][2 * j + 1];
    }
}

// count active compressors (at most W/2, one when W is 1), each on its own
// buffer, in pieces that fit the level buffer. The sides never interact
// after the detector, so the cut changes no sample.
template <int W>
void renderGroup(Compressor* const* comps, float* const* buffers, int count, int32_t n) {
    for (int32_t done = 0; done < n; done += kCompMaxFrames) {
        const int32_t chunk = n - done < kCompMaxFrames ? n - done : kCompMaxFrames;
        for (int j = 0; j < count; ++j) {
            detect(*comps[j], buffers[j] + 2 * done, chunk);
            delayThroughRing(*comps[j], buffers[j] + 2 * done, chunk);
        }
        if constexpr (W == 1) smoothGains(*comps[0], chunk);
        else smoothGainSimd<W>(comps, count, chunk);
        for (int j = 0; j < count; ++j) {
            float* buf = buffers[j] + 2 * done;
            const float* gain = comps[j]->level;
            for (int32_t i = 0; i < 2 * chunk; ++i) buf[i] = buf[i] * gain[i];
        }
    }
}

// The active ones among count compressors, W/2 at a time.
template <int W>
void renderSimd(Compressor* const* comps, float* const* buffers, int count, int32_t n) {
    inStereoGroups<W>(
        comps, buffers, count, [](const Compressor& c) { return (c.modeWord & 4) == 0; },  // bypass: nothing moves
        [n](Compressor* const* group, float* const* groupBuffers, int m) {
            renderGroup<W>(group, groupBuffers, m, n);
        });
}

}  // namespace

void compInit(Compressor& comp, CompressorRings& rings) {
    comp.rings = &rings;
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
        // A ring the detector never wrote still holds its zeros: left untouched.
        if (comp.rmsWritten != 0) std::memset(comp.rings->rms, 0, sizeof comp.rings->rms);
        comp.rmsWritten = 0;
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
    Compressor* comps[1] = {&comp};
    renderGroup<1>(comps, &buffer, 1, n);
}

void compRenderBatch(Compressor* const* comps, float* const* buffers, int count, int32_t n, SimdSet simd) {
    withSimd<SimdCopy::kFullCodeOnly>(simd, [&]<int W> { renderSimd<W>(comps, buffers, count, n); });
}

}  // namespace playtune
