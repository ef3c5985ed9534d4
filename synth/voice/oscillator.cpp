#include "synth/voice/oscillator.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"

namespace playtune {

namespace {

constexpr float kInv128 = 0.0078125f;
constexpr float kSemitone = 0.0833333358168602f;  // 1/12 in single precision
constexpr float kThreeHalfPi = 4.71238899230957f;

// Combine a sample with the buffer: add, or multiply for ring modulation.
template <class F>
inline F combine(F y, F b, bool ring) {
    return ring ? y * b : y + b;
}

// The triangle/saw and the pulse. A sample whose stretch stays on one segment
// of the waveform (crossing codes 0, 1, 5 and 6) is that segment's mean:
// `segment`, rising where the stretch ends below the threshold. A stretch
// that crosses a corner (codes 2, 3, 4 and 7) takes the mean over the pieces
// it spans: `crossing`, which keeps `onSegment` for the other codes. Both run
// for W samples side by side, or for one (W = 1, C an int code); `segment`
// takes a mask for each lane or one answer for all.
struct TriangleSaw {
    static constexpr int32_t kMode = kOscTriangleSaw;
    float g, d, c, kf, kr, dInv, oneMinusD;
    TriangleSaw() = default;
    explicit TriangleSaw(const Oscillator& osc)
        : g(osc.gain),
          d(unitFraction(osc.increment)),
          c(unitFraction(osc.colorThreshold)),
          kf(-g / (1.0f - c)),  // slope factor of the falling segment
          kr(g / c),            // of the rising segment
          dInv(1.0f / d),
          oneMinusD(1.0f - d) {}
    template <int W, class R>
    SimdF<W> segment(SimdF<W> phi, R rising) const {
        const SimdF<W> x = phi - c;
        return (2.0f * x - d) * pick(rising, Simd<W>::splat(kr), Simd<W>::splat(kf)) + g;
    }
    template <int W, class C>
    SimdF<W> crossing(C code, SimdF<W> phi, SimdF<W> onSegment) const {
        using F = SimdF<W>;
        const F x = phi - c;
        const F e = x - d;
        const F peak = (x * x * kf - e * e * kr) * dInv + g;  // 4: crosses the peak
        const F u = (1.0f + x) - d;
        const F start = g - ((u * u * kf - x * x * kr) + g) * dInv;  // 3: the cycle start, falling into rising
        const F span = (2.0f * x + oneMinusD) * oneMinusD;
        const F startAndRising = g - (span * kf + g) * dInv;   // 2: the cycle start and the whole rising segment
        const F fallingAndStart = g - (span * kr + g) * dInv;  // 7: the whole falling segment and the cycle start
        return pick(
            code == 4, peak,
            pick(code == 3, start, pick(code == 2, startAndRising, pick(code == 7, fallingAndStart, onSegment))));
    }
};

struct Pulse {
    static constexpr int32_t kMode = kOscPulse;
    float g, c, e, high, low;
    Pulse() = default;
    explicit Pulse(const Oscillator& osc)
        : g(osc.gain),
          c(unitFraction(osc.colorThreshold)),
          e(g / unitFraction(osc.increment)),
          high(g + (2.0f * c - 2.0f) * e),  // whole low part and the cycle start
          low(2.0f * c * e - g) {}          // cycle start and the whole high part
    template <int W, class R>
    SimdF<W> segment(SimdF<W>, R highPart) const {
        return pick(highPart, Simd<W>::splat(g), Simd<W>::splat(-g));
    }
    template <int W, class C>
    SimdF<W> crossing(C code, SimdF<W> phi, SimdF<W> onSegment) const {
        using L = Simd<W>;
        const typename L::F fall = g + 2.0f * (c - phi) * e;  // 4: falls from high to low at c
        const typename L::F rise = 2.0f * phi * e - g;        // 3: passes the cycle start into the high part
        return pick(code == 4, fall,
                    pick(code == 3, rise, pick(code == 2, L::splat(low), pick(code == 7, L::splat(high), onSegment))));
    }
};

// Makes the shape for the oscillator's level, increment and color and keeps
// it, unless the cache holds it already: made from the same bits as then,
// the same floats would come out.
template <class Shape>
void keepShape(Oscillator& osc) {
    static_assert(std::is_trivially_copyable_v<Shape> && sizeof(Shape) <= sizeof(OscShapeCache::values));
    OscShapeCache& cache = osc.shape;
    const uint32_t gainBits = bitCast<uint32_t>(osc.gain);
    if (cache.mode == Shape::kMode && cache.increment == osc.increment && cache.colorThreshold == osc.colorThreshold &&
        cache.gainBits == gainBits)
        return;
    const Shape shape(osc);
    std::memcpy(cache.values, &shape, sizeof shape);
    cache.mode = Shape::kMode;
    cache.increment = osc.increment;
    cache.colorThreshold = osc.colorThreshold;
    cache.gainBits = gainBits;
}

// The kept shape, read straight from the cache into the render's registers
// (a copy through the stack on the way would stall on its own stores).
template <class Shape>
Shape keptShape(const Oscillator& osc) {
    Shape shape{};
    std::memcpy(&shape, osc.shape.values, sizeof shape);
    return shape;
}

// W samples (or one) whose phases are ph, at the fractions phi. Which
// segments of the waveform a sample's stretch of phase (ph - inc, ph] touches
// is its crossing code, 4 * prevBelow + 2 * wrapped + below. A stretch
// narrower than the 23-bit fraction (inc < 512, `point`) is a point sample:
// the crossing formulas would divide by d == 0 and give inf or NaN, so it
// stays on the segment the phase lies in (the limit of those formulas as
// d -> 0). So do the stretches with codes 0 and 5 (no wrap, ending on the
// side they start on), which the crossing formulas leave on their segment too.
template <int W, class Shape>
[[gnu::always_inline]] inline SimdF<W> shapeSamples(const Shape& shape, SimdU<W> ph, SimdF<W> phi, uint32_t inc,
                                                    uint32_t thr, bool point) {
    using L = Simd<W>;
    const typename L::M below = ph < L::splatU(thr);
    typename L::F y = shape.template segment<W>(phi, below);
    if (point) return y;
    const typename L::M wrapped = ph < L::splatU(inc), prevBelow = (ph - inc) < L::splatU(thr);
    if (!L::any(wrapped | (prevBelow != below))) return y;
    const auto bit = [](typename L::M m, uint32_t b) { return pick(m, L::splatU(b), L::splatU(0u)); };
    return shape.template crossing<W>(bit(prevBelow, 4u) | bit(wrapped, 2u) | bit(below, 1u), phi, y);
}

// W consecutive samples side by side, the samples left over one by one.
template <int W, class Shape>
void renderSegments(Oscillator& osc, float* buf, int n, bool ring) {
    const Shape shape = keptShape<Shape>(osc);
    using L = Simd<W>;
    using F = typename L::F;
    using U = typename L::U;
    const uint32_t inc = osc.increment;
    const uint32_t thr = osc.colorThreshold;
    const bool point = unitFraction(inc) == 0.0f;
    uint32_t phase = osc.phase;
    int i = 0;
    if constexpr (W > 1) {
        U ramp;  // lane k is k samples ahead, wrapping like the phase itself
        for (int k = 0; k < W; ++k) ramp[k] = uint32_t(k) * inc;
        // The group's stretches together cover (phase - inc, phase + (W - 1) inc].
        // Where that passes neither the cycle start nor the threshold, every
        // lane has code 0 or 5, on the segment of the first: one answer for
        // all, found without the lanes. (Wider than a cycle it passes both.)
        const bool spanBelowCycle = inc <= 0xFFFFFFFFu / uint32_t(W);
        const uint32_t span = uint32_t(W) * inc;
        for (; i + W <= n; i += W, phase += uint32_t(W) * inc) {
            const U ph = L::splatU(phase) + ramp;
            const F phi = unitFractionOf<W>(ph);
            const uint32_t start = phase - inc;
            F y;
            // ~start: how far past start the cycle starts, less one; likewise the threshold.
            if (spanBelowCycle && ~start >= span && thr - start - 1u >= span) {
                y = shape.template segment<W>(phi, phase < thr);
            } else {
                y = shapeSamples<W>(shape, ph, phi, inc, thr, point);
            }
            F b;
            std::memcpy(&b, buf + i, sizeof b);
            y = combine(y, b, ring);
            std::memcpy(buf + i, &y, sizeof y);
        }
    }
    for (; i < n; ++i, phase += inc) {
        const float y = shapeSamples<1>(shape, phase, unitFraction(phase), inc, thr, point);
        buf[i] = combine(y, buf[i], ring);
    }
    osc.phase = phase;
}

// Sine and phase modulation: every sample a function of its own phase and
// of what the buffer holds there. `Wave::sample<W>` gives the new buffer
// values of W samples side by side; a group in which a once-rounded step
// could be a tie is done again one sample at a time.
struct Sine {
    float g;
    bool ring;
    template <int W>
    SimdF<W> sample(SimdU<W> phase, SimdF<W> b, bool& unsure) const {
        using L = Simd<W>;
        // Quarter-cycle shift and mirror put the phase on the rising half,
        // mapped onto [-pi/2, pi/2) for the polynomial.
        typename L::U u = phase + 0x40000000u;
        u = pick(u >= 0x80000000u, ~u, u);
        const typename L::F t = L::fromInt(u >> 8) * 0x1p-23f;  // exact
        const typename L::F x = (1.0f + t) * kPi - kThreeHalfPi;
        // x is a difference of floats near 3 pi / 2, so 0 or at least 2^-22
        // in size: its square never lies below kSineTieFreeFrom, and the
        // lanes need not look for ties (the oscillator tests render each of
        // the 2^23 values x takes).
        return combine(g * x * sineFactor<W, TieTest::kNone>(x * x, unsure), b, ring);
    }
};

struct PhaseMod {
    float g;
    bool ring;
    template <int W>
    SimdF<W> sample(SimdU<W> phase, SimdF<W> m, bool& unsure) const {
        // m: what the earlier oscillators left
        const SimdF<W> a = (m * 2.0f + (1.0f + unitFractionOf<W>(phase))) * kTwoPi;
        const SimdF<W> y = fastSinOf<W>(a, unsure) * g;
        return ring ? y * m : y;
    }
};

template <int W, class Wave>
void renderWave(Oscillator& osc, const Wave& wave, float* buf, int n) {
    using L = Simd<W>;
    using F = typename L::F;
    const uint32_t inc = osc.increment;
    uint32_t phase = osc.phase;
    int i = 0;
    bool unsure = false;  // the one-lane form settles ties itself
    if constexpr (W > 1) {
        typename L::U ramp;
        for (int k = 0; k < W; ++k) ramp[k] = uint32_t(k) * inc;
        for (; i + W <= n; i += W, phase += uint32_t(W) * inc) {
            const typename L::U ph = L::splatU(phase) + ramp;
            F b, y;
            std::memcpy(&b, buf + i, sizeof b);
            bool groupUnsure = false;
            y = wave.template sample<W>(ph, b, groupUnsure);
            if (groupUnsure)
                for (int k = 0; k < W; ++k) y[k] = wave.template sample<1>(ph[k], b[k], unsure);
            std::memcpy(buf + i, &y, sizeof y);
        }
    }
    for (; i < n; ++i, phase += inc) buf[i] = wave.template sample<1>(phase, buf[i], unsure);
    osc.phase = phase;
}

// The noise of count <= W oscillators, one per lane, each into its own out
// buffer: a generator and a two-pole filter per oscillator, whose recursion
// runs one sample after the next. Side by side, several such chains cost
// about what one does.
template <int W>
void renderNoise(Oscillator* const* oscs, float* const* outs, int count, int n) {
    if (n <= 0) return;
    using L = Simd<W>;
    using F = typename L::F;
    typename L::U seed{};
    F f{}, q{}, g{}, low{}, band{};
    for (int k = 0; k < count; ++k) {
        const Oscillator& o = *oscs[k];
        L::setU(seed, k, o.noiseSeed);
        L::set(f, k, o.noiseFreq);
        L::set(q, k, o.noiseDamping);
        L::set(g, k, o.gain);
        L::set(low, k, o.noiseLow);
        L::set(band, k, o.noiseBand);
    }
    // Lanes without an oscillator (all zero: they stay silent) write to a spare buffer.
    float spare[kOscMaxRender];
    float* laneOuts[W];
    for (int k = 0; k < W; ++k) laneOuts[k] = k < count ? outs[k] : spare;
    // One lane writes straight to its buffer; more go through a lane-interleaved one.
    float interleaved[W > 1 ? kOscMaxRender * W : 1];
    float* const lanes = W > 1 ? interleaved : laneOuts[0];
    for (int i = 0; i < n; ++i) {
        seed = nextRandom(seed);
        const F w = unitFractionTwoOf<W>(seed) - 3.0f;  // white, [-1, 1)
        low = low + f * band;
        const F high = (w - q * band) - low;
        band = band + f * high;
        const F y = ((high + low) * q + band) * g;
        storeSimd<W>(lanes + i * W, y);
    }
    if constexpr (W > 1) simdToBuffers<W>(lanes, laneOuts, n);
    for (int k = 0; k < count; ++k) {
        Oscillator& o = *oscs[k];
        o.noiseSeed = L::getU(seed, k);
        o.noiseLow = L::get(low, k);
        o.noiseBand = L::get(band, k);
    }
}

}  // namespace

void oscInit(Oscillator& osc, uint32_t noiseSeed) {
    osc.phase = 0;
    osc.noiseLow = 0.0f;
    osc.noiseBand = 0.0f;
    osc.noiseSeed = noiseSeed;
    osc.shape.mode = 0;
}

void oscSet(Oscillator& osc, const float* q, const RateConstants& rate) {
    osc.mode = roundToInt(q[0]);
    osc.flags = roundToInt(q[1]);
    osc.pitchOffset = (q[2] - 64.0f) + (q[3] - 64.0f) * kInv128;
    // The noise filter's frequency follows the oscillator's own transpose
    // and detune, not the note: made here, and only for the noise, which
    // alone reads it (a mode change comes through here too).
    if ((osc.mode & 7) == kOscNoise) osc.noiseFreq = expRange10((osc.pitchOffset + 64.0f) * kInv128) * rate.rateScale;
    oscUpdatePitch(osc, rate);
    osc.gain = q[5] * kInv128;
    const float c = q[4] * kInv128;
    // A product of 2^31 or more converts to INT32_MIN, so color 128 wraps to 0.
    osc.colorThreshold = uint32_t(roundToInt(c * 2147483648.0f)) * 2u;
    osc.noiseDamping = 1.0f - std::sqrt(c);
}

void oscUpdatePitch(Oscillator& osc, const RateConstants& rate) {
    const float p = osc.pitchOffset + osc.basePitch;
    // 2^31 or more converts to INT32_MIN, whose bits are the increment 2^31
    // (half the sample rate).
    osc.increment = uint32_t(roundToInt(pow2((p - 60.0f) * kSemitone) * rate.pitchScale));
}

// W consecutive samples side by side (noise: W oscillators), as many as a
// register of the SIMD set holds.
void oscRender(Oscillator& osc, float* buffer, int n, SimdSet simd) {
    const bool ring = (osc.flags & 1) != 0;
    switch (osc.mode & 7) {
        case kOscTriangleSaw:
            keepShape<TriangleSaw>(osc);
            withSimd(simd, [&]<int W> { renderSegments<W, TriangleSaw>(osc, buffer, n, ring); });
            break;
        case kOscPulse:
            keepShape<Pulse>(osc);
            withSimd(simd, [&]<int W> { renderSegments<W, Pulse>(osc, buffer, n, ring); });
            break;
        case kOscSine:
            // The small code's baseline: one sample at a time.
            withSimd(simd, [&]<int W> {
                constexpr int kSineWidth = kSmallCode && W == kBaselineWidth ? 1 : W;
                renderWave<kSineWidth>(osc, Sine{osc.gain, ring}, buffer, n);
            });
            break;
        case kOscNoise: {
            float noise[kOscMaxRender];
            Oscillator* one = &osc;
            float* out = noise;
            renderNoise<1>(&one, &out, 1, n);
            oscCombine(osc, noise, buffer, n);
            break;
        }
        case kOscPhaseMod:
            withSimd(simd, [&]<int W> { renderWave<W>(osc, PhaseMod{osc.gain, ring}, buffer, n); });
            break;
        default: break;  // off: buffer and phase untouched
    }
}

void oscNoiseBatch(Oscillator* const* oscs, float* const* outs, int count, int n, SimdSet simd) {
    withSimd(simd, [&]<int W> {
        for (int k = 0; k < count; k += W) renderNoise<W>(oscs + k, outs + k, count - k < W ? count - k : W, n);
    });
}

void oscCombine(const Oscillator& osc, const float* signal, float* buffer, int n) {
    const bool ring = (osc.flags & 1) != 0;
    for (int i = 0; i < n; ++i) buffer[i] = combine(signal[i], buffer[i], ring);
}

}  // namespace playtune
