#include "synth/effects/mod_delay.h"

#include <cmath>
#include <cstring>

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"
#include "synth/voice/simd.h"

namespace playtune {

namespace {

constexpr float kInv128 = 1.0f / 128.0f;
constexpr float kLfoRateScale = 1973915.5f;  // 2^32 / 44100 * 20.27 Hz, exact in single
constexpr float kHalfCycle = 2147483648.0f;  // 2^31

// Frames run side by side where their reads do not depend on their writes
// (framesIndependent), as many as a register of the SIMD set holds, the rest
// one at a time (W = 1 below).

// Rises from 0 to 2^32 - 2 over the first half cycle, falls back over the second.
template <int W>
[[gnu::always_inline]] inline SimdU<W> triangle(SimdU<W> phase) {
    return (phase << 1) ^ SimdU<W>(SimdI<W>(phase) >> 31);
}

// t x depth as unsigned 32 x 32 -> 64 bits: the upper half whole samples, the
// lower half the fraction of a sample (Q32).
template <int W>
[[gnu::always_inline]] inline void swing(SimdU<W> t, uint32_t depth, SimdU<W>& whole, SimdU<W>& fraction) {
    Simd<W>::mulWide(t, depth, whole, fraction);
}

// 0, 1, ..., W - 1 times x: what lane k adds for being frame k of its group.
template <int W>
[[gnu::always_inline]] inline SimdU<W> laneTimes(uint32_t x) {
    if constexpr (W == 1) return 0u;
    else if constexpr (W == 4) return SimdU<W>{0u, x, 2u * x, 3u * x};
    else return SimdU<W>{0u, x, 2u * x, 3u * x, 4u * x, 5u * x, 6u * x, 7u * x};
}

// line[r] and line[(r + 1) AND mask] in each lane.
template <int W>
[[gnu::always_inline]] inline void readPair(const float* line, SimdU<W> r, uint32_t mask, SimdF<W>& s0, SimdF<W>& s1) {
    using L = Simd<W>;
    if constexpr (W == 1) {
        s0 = line[r];
        s1 = line[(r + 1u) & mask];
    } else if (const uint32_t first = r[0]; L::all(r == L::splatU(first) + laneTimes<W>(1u)) && first + W <= mask) {
        // The same whole delay in every lane and no wrap: the slots
        // first .. first + W, next to each other. A slow sweep stays here.
        s0 = loadSimd<W>(line + first);
        s1 = loadSimd<W>(line + first + 1);
    } else {
        const typename L::U r1 = (r + 1u) & mask;
        for (int k = 0; k < W; ++k) {
            s0[k] = line[r[k]];
            s1[k] = line[r1[k]];
        }
    }
}

// W interleaved stereo frames split into their sides, and back.
template <int W>
[[gnu::always_inline]] inline void loadFrames(const float* frames, SimdF<W>& left, SimdF<W>& right) {
    if constexpr (W == 1) {
        left = frames[0];
        right = frames[1];
    } else {
        unzipSimd<W>(loadSimd<W>(frames), loadSimd<W>(frames + W), left, right);
    }
}
template <int W>
[[gnu::always_inline]] inline void storeFrames(float* frames, SimdF<W> left, SimdF<W> right) {
    if constexpr (W == 1) {
        frames[0] = left;
        frames[1] = right;
    } else {
        SimdF<W> low, high;
        zipSimd<W>(left, right, low, high);
        storeSimd<W>(frames, low);
        storeSimd<W>(frames + W, high);
    }
}

// The settings of one render call.
struct Run {
    float* left;
    float* right;
    uint32_t mask;
    uint32_t leftDelay, rightDelay;  // as 32-bit patterns: the index arithmetic wraps
    uint32_t step, offset, depth;
    float feedback, dry, wet;
};

// One side of W consecutive frames, frame k in lane k, written at w + k
// (no wrap inside the group). `back` is 1 for the right side and 0 for the
// left: the right read sits one slot further back, so it lags the left by a
// frame. All W reads come before the W writes: framesIndependent says when
// that gives what one frame at a time gives.
template <int W>
[[gnu::always_inline]] inline SimdF<W> delaySide(float* line, uint32_t mask, uint32_t w, uint32_t base, SimdU<W> tri,
                                                 uint32_t depth, uint32_t back, SimdF<W> in, float feedback, float dry,
                                                 float wet) {
    using L = Simd<W>;
    using F = typename L::F;
    using U = typename L::U;
    U whole, fraction;
    swing<W>(tri, depth, whole, fraction);
    const U r = (L::splatU(w) + laneTimes<W>(1u) - (base + whole) - back) & mask;
    // 1 - f exactly: 2 minus the float 1 + f built from the top 23 fraction bits.
    const F weight = 2.0f - L::bitsToFloat(0x3F800000u | (fraction >> 9));
    F s0, s1;
    readPair<W>(line, r, mask, s0, s1);
    const F d = s0 + weight * (s1 - s0);
    storeSimd<W>(line + w, in + feedback * d);
    return dry * in + wet * d;
}

// W consecutive frames from write position w and LFO phase `phase`. The
// channel form (kAdd false) replaces the frames of io; the global form reads
// mono input and adds its wet outputs into io, with the dry level taken as 0.
template <int W, bool kAdd>
[[gnu::always_inline]] inline void frames(const Run& u, const float* input, float* io, uint32_t w, uint32_t phase) {
    using F = SimdF<W>;
    const SimdU<W> phases = Simd<W>::splatU(phase) + laneTimes<W>(u.step);
    F inLeft, inRight;
    if constexpr (kAdd) inLeft = inRight = loadSimd<W>(input);
    else loadFrames<W>(io, inLeft, inRight);
    const float dry = kAdd ? 0.0f : u.dry;  // the global echo has no dry path
    const F outRight = delaySide<W>(u.right, u.mask, w, u.rightDelay, triangle<W>(phases + u.offset), u.depth, 1u,
                                    inRight, u.feedback, dry, u.wet);
    const F outLeft =
        delaySide<W>(u.left, u.mask, w, u.leftDelay, triangle<W>(phases), u.depth, 0u, inLeft, u.feedback, dry, u.wet);
    if constexpr (kAdd) {
        F mixLeft, mixRight;
        loadFrames<W>(io, mixLeft, mixRight);
        storeFrames<W>(io, mixLeft + outLeft, mixRight + outRight);
    } else {
        storeFrames<W>(io, outLeft, outRight);
    }
}

// Whether W consecutive frames may read before any of them writes.
// Frame k of a group writes slot w + k; the earlier frames of the group have
// written the slots 1..k behind it, k <= W - 1. A side with base delay B and
// back b reads the slots D + b - 1 and D + b behind w + k, D = B + whole, and
// whole = (tri x depth) >> 32 lies in 0..depth - 1 (0 for depth 0), as
// tri < 2^32. If W <= B + b - 1 and B + b + (depth - 1) <= L (line length),
// both distances lie in W..L, which modulo L is 0 or W..L - 1: never a slot
// an earlier frame of the group wrote. A slot a later frame writes is read
// before that write both ways. So each read sees what it would see one frame
// at a time. Otherwise the frames run one at a time.
bool framesIndependent(const ModDelay& d, int W) {
    const int64_t length = int64_t(d.mask) + 1;
    const int64_t maxWhole = d.depth == 0 ? 0 : int64_t(uint32_t(d.depth)) - 1;
    auto sideFits = [&](int32_t base, int64_t back) {
        const int64_t nearest = int64_t(base) + back - 1, farthest = int64_t(base) + back + maxWhole;
        return nearest >= W && farthest <= length;
    };
    return sideFits(d.leftDelay, 0) && sideFits(d.rightDelay, 1);
}

// n frames, W at a time where the condition holds and the group does not
// wrap the line, one at a time elsewhere.
template <int W, bool kAdd>
void render(ModDelay& d, const float* input, float* io, int n) {
    const Run u = {d.left,
                   d.right,
                   uint32_t(d.mask),
                   uint32_t(d.leftDelay),
                   uint32_t(d.rightDelay),
                   d.lfoStep,
                   d.rightOffset,
                   uint32_t(d.depth),
                   d.feedback,
                   d.dry,
                   d.wet};
    const bool sideBySide = framesIndependent(d, W);
    uint32_t w = uint32_t(d.writePos);
    uint32_t phase = d.lfoPhase;
    for (int i = 0; i < n;) {
        if (sideBySide && n - i >= W && w + W - 1 <= u.mask) {
            frames<W, kAdd>(u, input + i, io + 2 * i, w, phase);
            i += W;
            w = (w + W) & u.mask;
            phase += W * u.step;
        } else {
            frames<1, kAdd>(u, input + i, io + 2 * i, w, phase);
            ++i;
            w = (w + 1) & u.mask;
            phase += u.step;
        }
    }
    d.writePos = int32_t(w);
    d.lfoPhase = phase;
}

template <bool kAdd>
void renderSimd(ModDelay& d, const float* input, float* io, int n, SimdSet simd) {
    withSimd<SimdCopy::kFullCodeOnly>(simd, [&]<int W> { render<W, kAdd>(d, input, io, n); });
}

inline bool switchedOff(const ModDelay& d) { return bitCast<uint32_t>(d.wet) == 0; }

}  // namespace

void modDelayInit(ModDelay& d, float* left, float* right, uint32_t mask) {
    d.left = left;
    d.right = right;
    d.mask = int32_t(mask);
    d.writePos = 0;
    d.lfoPhase = 0;
}

void modDelayClear(ModDelay& d) {
    d.writePos = 0;
    d.lfoPhase = 0;
    const size_t bytes = (size_t(d.mask) + 1) * sizeof(float);
    std::memset(d.left, 0, bytes);
    std::memset(d.right, 0, bytes);
}

void modDelaySet(ModDelay& d, float mix, float feedback, float leftTime, float rightTime, float lfoRate, float lfoDepth,
                 float lfoPhase, const RateConstants& rate) {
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

void modDelayRenderInPlace(ModDelay& d, float* buffer, int n, SimdSet simd) {
    if (switchedOff(d)) return;
    renderSimd<false>(d, buffer, buffer, n, simd);
}

void modDelayRenderAdd(ModDelay& d, const float* input, float* output, int n, SimdSet simd) {
    if (switchedOff(d)) return;
    renderSimd<true>(d, input, output, n, simd);
}

}  // namespace playtune
