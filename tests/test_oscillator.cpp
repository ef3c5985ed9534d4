#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "synth/voice/dsp.h"
#include "synth/voice/oscillator.h"

using namespace playtune;

namespace {

struct OscParams {
    float mode = 1, ring = 0, transpose = 64, detune = 64, color = 64, level = 128;
};

Oscillator makeOsc(const OscParams& p, float basePitch = 60.0f) {
    Oscillator osc{};
    oscInit(osc, 0);
    osc.basePitch = basePitch;
    const float q[6] = {p.mode, p.ring, p.transpose, p.detune, p.color, p.level};
    oscSet(osc, q, kRate44100);
    return osc;
}

// The ideal waveforms over one cycle (s in [0, 1)) and their integrals, in
// double, straight from the waveform definitions.
double triangleIntegralInCycle(double s, double c, double g) {
    if (c > 0 && s <= c) return -g * s + g * s * s / c;  // rising from -g at 0 to +g at c
    const double atPeak = -g * c + g * c;                // = 0: the rising part averages out
    const double t = s - c;                              // falling from +g at c to -g at 1
    return atPeak + g * t - g * t * t / (1.0 - c);
}

double pulseIntegralInCycle(double s, double c, double g) { return s <= c ? g * s : g * c - g * (s - c); }

// Integral of the periodic wave from 0 to t (t may be negative or beyond 1).
double waveIntegral(int mode, double t, double c, double g) {
    const double cycles = std::floor(t);
    const double s = t - cycles;
    if (mode == kOscTriangleSaw) return triangleIntegralInCycle(s, c, g);  // mean 0
    return cycles * pulseIntegralInCycle(1.0, c, g) + pulseIntegralInCycle(s, c, g);
}

// Exact mean of the ideal wave over (phi - d, phi].
double idealMean(int mode, double phi, double d, double c, double g) {
    return (waveIntegral(mode, phi, c, g) - waveIntegral(mode, phi - d, c, g)) / d;
}

float renderOne(Oscillator& osc, float in = 0.0f) {
    float b = in;
    oscRender(osc, &b, 1);
    return b;
}

}  // namespace

// ---------------------------------------------------------------- pitch

TEST(OscillatorPitch, IncrementsForKnownNotes) {
    // Pitch 60 is 130.8128 Hz: increment 12 740 060 at 44 100 Hz; octaves double it.
    struct Case {
        float base, transpose, detune;
        uint32_t increment;
    };
    const Case exact[] = {
        {60, 64, 64, 12740060u}, {72, 64, 64, 25480120u}, {48, 64, 64, 6370030u},
        {60, 76, 64, 25480120u}, {36, 64, 64, 3185015u},  {60, 52, 64, 6370030u},
    };
    for (const Case& c : exact) {
        Oscillator osc = makeOsc({.transpose = c.transpose, .detune = c.detune}, c.base);
        EXPECT_EQ(osc.increment, c.increment) << c.base << " " << c.transpose;
    }
    // Pitch 69 is 220 Hz; detune 128 is +0.5 semitone; detune 0 is -0.5.
    struct Near {
        float base, detune;
        double hz;
    };
    const Near near[] = {
        {69, 64, 220.0}, {60, 128, 130.8128 * std::exp2(1.0 / 24)}, {60, 0, 130.8128 * std::exp2(-1.0 / 24)}};
    for (const Near& c : near) {
        Oscillator osc = makeOsc({.detune = c.detune}, c.base);
        EXPECT_NEAR(double(osc.increment), c.hz * 4294967296.0 / 44100.0, 8.0) << c.base;
    }
}

TEST(OscillatorPitch, IncrementSaturatesAtHalfTheSampleRate) {
    // 12 740 060 * 2^(88/12) is about 2.0546e9, still below 2^31.
    Oscillator below = makeOsc({}, 148.0f);
    EXPECT_LT(below.increment, 0x80000000u);
    EXPECT_GT(below.increment, 2000000000u);
    for (float base : {149.0f, 160.0f, 200.0f, 1000.0f}) {
        Oscillator osc = makeOsc({.transpose = 128}, base);
        EXPECT_EQ(osc.increment, 0x80000000u) << base;
    }
    // At half the sample rate a symmetric triangle alternates the means of its
    // falling and rising halves: both are exactly 0.
    Oscillator osc = makeOsc({.mode = kOscTriangleSaw, .color = 64}, 200.0f);
    float buf[8] = {};
    oscRender(osc, buf, 8);
    for (float v : buf) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(osc.phase, 0u);
}

TEST(OscillatorPitch, NoiseFrequencyFollowsTransposeAndDetuneOnly) {
    struct Case {
        float transpose, detune;
        float freq;
    };
    const Case cases[] = {{64, 64, 0.03125f}, {128, 64, 1.0f}, {0, 64, 0.0009765625f}};
    for (const Case& c : cases) {
        for (float base : {0.0f, 60.0f, 127.0f}) {
            Oscillator osc = makeOsc({.mode = kOscNoise, .transpose = c.transpose, .detune = c.detune}, base);
            EXPECT_EQ(osc.noiseFreq, c.freq) << c.transpose << " at " << base;
        }
    }
}

TEST(OscillatorPitch, UpdatePitchFollowsANewBasePitch) {
    Oscillator osc = makeOsc({}, 60.0f);
    osc.basePitch = 72.0f;
    oscUpdatePitch(osc, kRate44100);
    EXPECT_EQ(osc.increment, 25480120u);
}

// ---------------------------------------------------------------- color

TEST(OscillatorColor, ThresholdWrapsAtFullColorAndSetsNoiseDamping) {
    struct Case {
        float color;
        uint32_t threshold;
        float damping;
    };
    const Case cases[] = {
        {0, 0u, 1.0f},
        {32, 0x40000000u, 0.5f},
        {64, 0x80000000u, 1.0f - std::sqrt(0.5f)},
        {96, 0xC0000000u, 1.0f - std::sqrt(0.75f)},
        {128, 0u, 0.0f},
    };
    for (const Case& c : cases) {
        Oscillator osc = makeOsc({.color = c.color});
        EXPECT_EQ(osc.colorThreshold, c.threshold) << c.color;
        EXPECT_EQ(osc.noiseDamping, c.damping) << c.color;
    }
}

TEST(OscillatorColor, ColorZeroAndFullGiveFallingSawAndConstantLowPulse) {
    for (float color : {0.0f, 128.0f}) {
        Oscillator tri = makeOsc({.mode = kOscTriangleSaw, .color = color, .level = 64});
        Oscillator pulse = makeOsc({.mode = kOscPulse, .color = color, .level = 64});
        const double d = unitFraction(tri.increment);
        for (int i = 0; i < 2000; ++i) {
            const double phi = unitFraction(tri.phase);
            // Falling saw from +g at the cycle start to -g at its end.
            const float y = renderOne(tri);
            EXPECT_NEAR(y, idealMean(kOscTriangleSaw, phi, d, 0.0, 0.5), 2e-4) << i;
            EXPECT_EQ(renderOne(pulse), -0.5f) << i;
        }
    }
}

// ------------------------------------------------- band-limited waveforms

TEST(OscillatorBandLimit, TriangleAtPhaseZeroAndHalfCycle) {
    Oscillator osc = makeOsc({.mode = kOscTriangleSaw, .color = 64, .level = 128});
    osc.phase = 0;  // the stretch just before the cycle start: end of the fall
    EXPECT_NEAR(renderOne(osc), -1.0f, 0.01f);
    osc.phase = 0x80000000u;  // just before the peak
    EXPECT_NEAR(renderOne(osc), 1.0f, 0.01f);
}

TEST(OscillatorBandLimit, EverySampleIsTheMeanOfTheIdealWaveOverItsStretch) {
    std::mt19937 rng(1234);
    int codesSeen[8] = {};
    for (int mode : {kOscTriangleSaw, kOscPulse}) {
        for (int trial = 0; trial < 400; ++trial) {
            const float color = float(1 + rng() % 127);
            const float level = float(1 + rng() % 128);
            Oscillator osc = makeOsc({.mode = float(mode), .color = color, .level = level});
            // Increments from a few thousand samples per cycle up to two per cycle.
            osc.increment = uint32_t(std::exp2(20.0 + 11.0 * double(rng()) / 4294967296.0));
            osc.phase = rng();
            const double c = unitFraction(osc.colorThreshold);
            const double d = unitFraction(osc.increment);
            const double g = osc.gain;
            const double slope = g / c + g / (1.0 - c) + g;
            const double tol = 1e-6 + 16.0 * 0x1p-24 * slope / d;
            for (int i = 0; i < 64; ++i) {
                const uint32_t ph = osc.phase;
                const uint32_t prev = ph - osc.increment;
                const int code = 4 * (prev < osc.colorThreshold) + 2 * (ph < osc.increment) + (ph < osc.colorThreshold);
                ++codesSeen[code];
                const double phi = unitFraction(ph);
                const float y = renderOne(osc);
                ASSERT_NEAR(y, idealMean(mode, phi, d, c, g), tol)
                    << "mode " << mode << " code " << code << " color " << color;
            }
        }
    }
    for (int code : {0, 2, 3, 4, 5, 7}) EXPECT_GT(codesSeen[code], 0) << "code " << code;
}

TEST(OscillatorBandLimit, RunsIntegrateToTheIdealWave) {
    // Phases and increments on the 23-bit grid, so the samples' stretches tile
    // the run exactly: sum(y) * d is the integral over the whole run.
    std::mt19937 rng(99);
    for (int mode : {kOscTriangleSaw, kOscPulse}) {
        for (int trial = 0; trial < 200; ++trial) {
            Oscillator osc = makeOsc({.mode = float(mode), .color = float(8 + rng() % 113), .level = 100});
            osc.increment = uint32_t(std::exp2(21.0 + 9.0 * double(rng()) / 4294967296.0)) & ~511u;
            osc.phase = rng() & ~511u;
            const double c = unitFraction(osc.colorThreshold);
            const double d = unitFraction(osc.increment);
            const double g = osc.gain;
            const double start = unitFraction(osc.phase) - d;
            float buf[128] = {};
            oscRender(osc, buf, 128);
            double sum = 0;
            for (float v : buf) sum += v;
            const double end = start + 128 * d;
            const double ideal = waveIntegral(mode, end, c, g) - waveIntegral(mode, start, c, g);
            EXPECT_NEAR(sum * d, ideal, 2e-4 + 1e-6 * (g / c + g / (1 - c))) << "mode " << mode << " trial " << trial;
        }
    }
}

TEST(OscillatorBandLimit, WholeCyclesAverageToTheWaveMean) {
    for (float color : {16.0f, 40.0f, 64.0f, 100.0f, 120.0f}) {
        for (int mode : {kOscTriangleSaw, kOscPulse}) {
            Oscillator osc = makeOsc({.mode = float(mode), .color = color, .level = 96});
            osc.increment = 1u << 24;  // 256 samples per cycle
            osc.phase = 0x12345600u;
            float buf[256] = {};
            oscRender(osc, buf, 256);
            double sum = 0;
            for (float v : buf) sum += v;
            const double c = color / 128.0, g = 0.75;
            const double mean = mode == kOscPulse ? (2 * c - 1) * g : 0.0;
            EXPECT_NEAR(sum / 256, mean, 1e-5) << "mode " << mode << " color " << color;
        }
    }
}

TEST(OscillatorBandLimit, IncrementBelowTheFractionResolutionStaysFinite) {
    // Lowest reachable pitch: note 0 with every transpose at its bottom gives an
    // increment under 512, a stretch of zero width in the 23-bit fraction.
    for (int mode : {kOscTriangleSaw, kOscPulse}) {
        Oscillator osc = makeOsc({.mode = float(mode), .transpose = 0, .detune = 0, .color = 64}, -64.0f);
        ASSERT_LT(osc.increment, 512u);
        ASSERT_GT(osc.increment, 0u);
        for (uint32_t start : {0u, 0x80000000u - 3 * osc.increment, 0u - 3 * osc.increment}) {
            osc.phase = start;
            float buf[8] = {};
            oscRender(osc, buf, 8);
            for (int i = 0; i < 8; ++i) {
                ASSERT_TRUE(std::isfinite(buf[i])) << "mode " << mode << " sample " << i;
                EXPECT_LE(std::fabs(buf[i]), 1.0f + 1e-5f);
            }
        }
        // At the peak (or the pulse's falling edge) the value is the wave's own
        // value there, as a stretch of zero width gives.
        osc.phase = 0x80000000u;
        EXPECT_NEAR(renderOne(osc), mode == kOscTriangleSaw ? 1.0f : -1.0f, 1e-5f);
    }
}

// ---------------------------------------------------------------- sine, PM

TEST(OscillatorSine, MatchesTheSineOfThePhase) {
    Oscillator osc = makeOsc({.mode = kOscSine, .level = 96});
    osc.increment = 0x01234567u;
    osc.phase = 0x0FEDCBA9u;
    for (int i = 0; i < 1000; ++i) {
        const double expected = 0.75 * std::sin(2 * M_PI * double(osc.phase) / 4294967296.0);
        ASSERT_NEAR(renderOne(osc), expected, 1e-5) << i;
    }
    // Quarter points: the polynomial's ends give about 0.999994, not 1.
    osc.gain = 1.0f;
    osc.phase = 0x40000000u;
    EXPECT_NEAR(renderOne(osc), 0.999994f, 1e-6f);
    osc.phase = 0;
    EXPECT_NEAR(renderOne(osc), 0.0f, 1e-6f);
}

TEST(OscillatorPhaseMod, EmptyBufferGivesAPlainSine) {
    Oscillator osc = makeOsc({.mode = kOscPhaseMod, .level = 64});
    osc.increment = 0x00ABCDEFu;
    for (int i = 0; i < 1000; ++i) {
        const double expected = 0.5 * std::sin(2 * M_PI * unitFraction(osc.phase));
        ASSERT_NEAR(renderOne(osc), expected, 1e-5) << i;
    }
}

TEST(OscillatorPhaseMod, BufferShiftsThePhaseAndRingMultiplies) {
    // A modulator of 0.25 adds half a cycle: the sine is inverted.
    for (float ring : {0.0f, 1.0f}) {
        Oscillator osc = makeOsc({.mode = kOscPhaseMod, .ring = ring, .level = 128});
        osc.increment = 0x02000000u;
        for (int i = 0; i < 200; ++i) {
            const double y = -std::sin(2 * M_PI * unitFraction(osc.phase));
            const double expected = ring != 0 ? y * 0.25 : y;
            ASSERT_NEAR(renderOne(osc, 0.25f), expected, 2e-5) << i;
        }
    }
}

// ---------------------------------------------------------------- noise

TEST(OscillatorNoise, InitTakesTheSeedSourceValue) {
    Oscillator osc{};
    osc.phase = 5;
    osc.noiseLow = osc.noiseBand = 1.0f;
    oscInit(osc, drawSeed({true, 0xDEADBEEFu}));
    EXPECT_EQ(osc.noiseSeed, 0xDEADBEEFu);
    EXPECT_EQ(osc.phase, 0u);
    EXPECT_EQ(osc.noiseLow, 0.0f);
    EXPECT_EQ(osc.noiseBand, 0.0f);
}

TEST(OscillatorNoise, FixedSeedGivesTheFilteredGeneratorSequence) {
    // Reference in double from the generator and filter equations; seed 0 first
    // gives 907633515.
    for (float color : {0.0f, 64.0f, 128.0f}) {
        Oscillator osc = makeOsc({.mode = kOscNoise, .transpose = 80, .color = color, .level = 64});
        osc.noiseSeed = 0;
        const uint32_t phaseBefore = osc.phase;
        float buf[256] = {};
        oscRender(osc, buf, 256);
        EXPECT_EQ(osc.phase, phaseBefore);  // noise does not move the phase
        const double f = std::exp2(10.0 * ((80.0 - 64.0) / 128.0 + 0.5 - 1.0));
        const double q = 1.0 - std::sqrt(color / 128.0);
        uint32_t seed = 0;
        double low = 0, band = 0;
        for (int i = 0; i < 256; ++i) {
            seed = seed * 196314165u + 907633515u;
            if (i == 0) {
                EXPECT_EQ(seed, 907633515u);
            }
            const double w = 2.0 + 2.0 * double(seed >> 9) / 8388608.0 - 3.0;
            low += f * band;
            const double high = (w - q * band) - low;
            band += f * high;
            const double y = ((high + low) * q + band) * 0.5;
            ASSERT_NEAR(buf[i], y, 1e-4 * (1 + std::fabs(y))) << "color " << color << " sample " << i;
        }
        EXPECT_EQ(osc.noiseSeed, seed);
    }
}

// ---------------------------------------------------------- buffer handling

TEST(OscillatorBuffer, OffModesLeaveBufferAndPhaseUntouched) {
    for (float mode : {0.0f, 6.0f, 7.0f, 8.0f, 14.0f}) {
        Oscillator osc = makeOsc({.mode = mode});
        osc.phase = 0x1234u;
        float buf[16];
        for (int i = 0; i < 16; ++i) buf[i] = float(i) - 3.5f;
        oscRender(osc, buf, 16);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[i], float(i) - 3.5f) << mode;
        EXPECT_EQ(osc.phase, 0x1234u) << mode;
    }
}

TEST(OscillatorBuffer, ModeIsTakenModuloEight) {
    Oscillator a = makeOsc({.mode = kOscPulse});
    Oscillator b = makeOsc({.mode = 8 + kOscPulse});
    float x[64] = {}, y[64] = {};
    oscRender(a, x, 64);
    oscRender(b, y, 64);
    EXPECT_EQ(std::memcmp(x, y, sizeof x), 0);
    EXPECT_NE(x[0], 0.0f);
}

TEST(OscillatorBuffer, AddsOrWithRingMultipliesTheBuffer) {
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f}) {
        Oscillator alone = makeOsc({.mode = mode, .color = 40, .level = 90});
        Oscillator added = alone, ring = alone;
        ring.flags = 1;
        float base[64] = {}, sum[64], prod[64], zero[64] = {};
        for (int i = 0; i < 64; ++i) sum[i] = prod[i] = 0.5f + float(i % 5);
        oscRender(alone, base, 64);
        oscRender(added, sum, 64);
        oscRender(ring, prod, 64);
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(sum[i], base[i] + (0.5f + float(i % 5))) << mode;
            EXPECT_EQ(prod[i], base[i] * (0.5f + float(i % 5))) << mode;
        }
        // Ring on an empty buffer stays silent.
        Oscillator ringOnZero = makeOsc({.mode = mode, .ring = 1, .color = 40, .level = 90});
        oscRender(ringOnZero, zero, 64);
        for (float v : zero) EXPECT_EQ(v, 0.0f) << mode;
    }
}

TEST(OscillatorBuffer, SplitRenderEqualsOneRender) {
    for (float mode : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
        Oscillator whole = makeOsc({.mode = mode, .color = 50, .level = 100}, 67.0f);
        Oscillator parts = whole;
        float a[128], b[128];
        for (int i = 0; i < 128; ++i) a[i] = b[i] = 0.01f * float(i % 7);
        oscRender(whole, a, 128);
        oscRender(parts, b, 50);
        oscRender(parts, b + 50, 78);
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << mode;
        EXPECT_EQ(std::memcmp(&whole, &parts, sizeof whole), 0) << mode;
    }
}

// The band-limited shapes keep what they made of level, increment and color
// for the next render. Along a walk that changes each of them (and the mode,
// and sometimes nothing) between renders, every render must equal that of an
// oscillator that keeps nothing.
TEST(OscillatorBuffer, KeptShapeFollowsEveryChangeOfLevelIncrementColorAndMode) {
    std::mt19937 rng(17);
    for (SimdSet simd : {SimdSet::kBaseline, processorSimdSet()}) {
        Oscillator kept = makeOsc({.mode = 1, .color = 50, .level = 100}, 67.0f);
        for (int step = 0; step < 2000; ++step) {
            switch (rng() % 6) {
                case 0: kept.gain = float(rng() % 129) / 128.0f; break;
                case 1: kept.increment = rng() >> (rng() % 24); break;
                case 2: kept.colorThreshold = rng(); break;
                case 3: kept.mode = kept.mode == kOscTriangleSaw ? kOscPulse : kOscTriangleSaw; break;
                default: break;  // the same inputs again
            }
            Oscillator fresh = kept;
            fresh.shape.mode = 0;  // keeps nothing
            float a[128], b[128];
            for (int i = 0; i < 128; ++i) a[i] = b[i] = 0.01f * float(i % 7);
            oscRender(kept, a, 128, simd);
            oscRender(fresh, b, 128, simd);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "SIMD set " << int(simd) << ", step " << step;
            ASSERT_EQ(kept.phase, fresh.phase);
        }
    }
}

// ------------------------------------------------------ bit-exact sample order

namespace {

// Each product or sum with a double constant: exact in binary128, rounded once.
float mulOnceQ(float a, double c) { return float(__float128(a) * __float128(c)); }
float addOnceQ(float a, double c) { return float(__float128(a) + __float128(c)); }

// One sample of modes 1, 2, 3 and 5, written from the waveform tables in their
// stated order of operations, all in single precision.
float referenceSample(int mode, uint32_t phase, uint32_t inc, uint32_t thr, float g, float m) {
    const float phi = unitFraction(phase);
    const float d = unitFraction(inc);
    const float c = unitFraction(thr);
    const int code = 4 * int(uint32_t(phase - inc) < thr) + 2 * int(phase < inc) + int(phase < thr);
    if (mode == kOscTriangleSaw) {
        const float kf = -g / (1.0f - c), kr = g / c, dd = 1.0f / d, x = phi - c;
        switch (code) {
            case 0:
            case 6: return (2.0f * x - d) * kf + g;
            case 5:
            case 1: return (2.0f * x - d) * kr + g;
            case 4: return ((x * x) * kf - ((x - d) * (x - d)) * kr) * dd + g;
            case 3: {
                const float s = (1.0f + x) - d;
                return g - (((s * s) * kf - (x * x) * kr) + g) * dd;
            }
            case 2: return g - (((2.0f * x + (1.0f - d)) * (1.0f - d)) * kf + g) * dd;
            default: return g - (((2.0f * x + (1.0f - d)) * (1.0f - d)) * kr + g) * dd;
        }
    }
    if (mode == kOscPulse) {
        const float e = g / d;
        switch (code) {
            case 0:
            case 6: return -g;
            case 5:
            case 1: return g;
            case 4: return g + (2.0f * (c - phi)) * e;
            case 3: return (2.0f * phi) * e - g;
            case 2: return (2.0f * c) * e - g;
            default: return g + (2.0f * c - 2.0f) * e;
        }
    }
    constexpr double c3 = -0.16666, c5 = 0.0083143, c7 = -0.00018542;
    if (mode == kOscSine) {
        uint32_t u = phase + 0x40000000u;
        if (u >= 0x80000000u) u = 0xFFFFFFFFu - u;
        const float t = float(u >> 8) / 8388608.0f;
        const float x = (1.0f + t) * 3.1415927410125732f - 4.71238899230957f;
        const float x2 = x * x;
        const float p = 1.0f + x2 * addOnceQ(x2 * addOnceQ(mulOnceQ(x2, c7), c5), c3);
        return (g * x) * p;
    }
    // Phase modulation: fastSin of the shifted phase.
    const float a = (m * 2.0f + (1.0f + phi)) * 6.2831854820251465f;
    const float r = std::fmod(a, 6.2831854820251465f);
    float y = r;
    if (r > 4.71238899230957f) y = r - 6.2831854820251465f;
    else if (r > 1.5707963705062866f) y = 3.1415927410125732f - r;
    const float y2 = y * y;
    const float s = y * (1.0f + y2 * addOnceQ(y2 * addOnceQ(mulOnceQ(y2, c7), c5), c3));
    return s * g;
}

}  // namespace

// In the baseline lanes and in the processor's widest.
TEST(OscillatorBitExact, EverySampleFollowsTheStatedOrderOfOperations) {
    std::mt19937 rng(4321);
    for (int mode : {kOscTriangleSaw, kOscPulse, kOscSine, kOscPhaseMod}) {
        for (int trial = 0; trial < 600; ++trial) {
            const SimdSet simd = trial < 300 ? SimdSet::kBaseline : processorSimdSet();
            // Odd trials ring-multiply; 63 samples leave a few past any whole group of lanes.
            const bool ring = trial % 2 == 1;
            Oscillator osc = makeOsc({.mode = float(mode),
                                      .ring = float(ring),
                                      .color = float(1 + rng() % 127),
                                      .level = float(rng() % 129)});
            osc.increment = uint32_t(std::exp2(12.0 + 19.0 * double(rng()) / 4294967296.0));
            osc.phase = rng();
            constexpr int kSamples = 63;
            float buf[kSamples];
            for (float& v : buf) v = float(int(rng() % 2001) - 1000) / 1000.0f;  // PM modulator
            float in[kSamples];
            std::memcpy(in, buf, sizeof buf);
            const uint32_t start = osc.phase;
            oscRender(osc, buf, kSamples, simd);
            uint32_t phase = start;
            for (int i = 0; i < kSamples; ++i) {
                const float y = referenceSample(mode, phase, osc.increment, osc.colorThreshold, osc.gain, in[i]);
                const float want = ring ? y * in[i] : mode == kOscPhaseMod ? y : y + in[i];
                ASSERT_EQ(std::bit_cast<uint32_t>(buf[i]), std::bit_cast<uint32_t>(want))
                    << "mode " << mode << " trial " << trial << " sample " << i;
                phase += osc.increment;
            }
            EXPECT_EQ(osc.phase, phase);
        }
    }
}

// The sine's lanes skip the tie test of the polynomial's once-rounded steps:
// its argument takes only 2^23 values, one per 23-bit fraction of the
// mirrored phase. A phase step of 256 visits every one of them in a cycle;
// each sample must be the once-rounded polynomial's, in either SIMD set.
TEST(OscillatorBitExact, SineGivesTheOnceRoundedPolynomialAtEveryPhase) {
    constexpr double c3 = -0.16666, c5 = 0.0083143, c7 = -0.00018542;
    constexpr int kBlock = 128;
    for (SimdSet simd : {SimdSet::kBaseline, processorSimdSet()}) {
        Oscillator osc = makeOsc({.mode = float(kOscSine), .level = 100.0f});
        osc.increment = 256;
        osc.phase = 0;
        uint32_t phase = 0;
        for (int block = 0; block < (1 << 24) / kBlock; ++block) {
            float buf[kBlock] = {};
            oscRender(osc, buf, kBlock, simd);
            for (int i = 0; i < kBlock; ++i, phase += 256) {
                uint32_t u = phase + 0x40000000u;
                if (u >= 0x80000000u) u = 0xFFFFFFFFu - u;
                const float x = (1.0f + float(u >> 8) / 8388608.0f) * 3.1415927410125732f - 4.71238899230957f;
                const float x2 = x * x;
                const float want = (osc.gain * x) * (1.0f + x2 * addRound(x2 * addRound(mulRound(x2, c7), c5), c3));
                ASSERT_EQ(std::bit_cast<uint32_t>(buf[i]), std::bit_cast<uint32_t>(want))
                    << "SIMD set " << int(simd) << ", phase " << phase;
            }
        }
    }
}

// A group of samples whose stretches together pass neither the cycle start
// nor the threshold takes one segment for all its lanes. At the edges of
// that test (the threshold or the cycle start just before, at and just past
// the start or the end of a group of 4 or 8 stretches; increments on either
// side of the largest whose group fits in a cycle) every sample must still
// be the one the stated order of operations gives.
TEST(OscillatorBitExact, GroupsOnOneSegmentAndAcrossACornerAtTheEdges) {
    for (int mode : {kOscTriangleSaw, kOscPulse})
        for (SimdSet simd : {SimdSet::kBaseline, processorSimdSet()})
            for (uint32_t inc :
                 {0x00123457u, 0x01000000u, 0x07E0046Eu, 0x1FFFFFFFu, 0x20000000u, 0x3FFFFFFFu, 0x40000000u})
                for (uint32_t groupSpan : {4u * inc, 8u * inc})
                    for (int64_t edge : {-1, 0, 1})
                        for (bool atCycleStart : {false, true}) {
                            constexpr int kSamples = 24;
                            // Level and threshold where a stretch that ends on the corner
                            // rounds differently as a crossing than as a segment.
                            Oscillator osc = makeOsc({.mode = float(mode), .level = 120.0f});
                            osc.increment = inc;
                            osc.colorThreshold = 0xF681EE46u;
                            // The first stretch starts at s; the threshold (or 0) lies at s + span + edge,
                            // or at s + edge for the start of the group itself.
                            for (uint32_t at : {groupSpan + uint32_t(edge), uint32_t(edge)}) {
                                const uint32_t s = (atCycleStart ? 0u : osc.colorThreshold) - at;
                                osc.phase = s + inc;
                                float buf[kSamples] = {};
                                const uint32_t start = osc.phase;
                                oscRender(osc, buf, kSamples, simd);
                                uint32_t phase = start;
                                for (int i = 0; i < kSamples; ++i, phase += inc) {
                                    const float want =
                                        referenceSample(mode, phase, inc, osc.colorThreshold, osc.gain, 0.0f);
                                    ASSERT_EQ(std::bit_cast<uint32_t>(buf[i]), std::bit_cast<uint32_t>(want))
                                        << "mode " << mode << ", SIMD set " << int(simd) << ", inc " << inc << ", edge "
                                        << edge << (atCycleStart ? " at the cycle start" : " at the threshold")
                                        << ", sample " << i;
                                }
                            }
                        }
}

TEST(OscillatorBitExact, NoiseFollowsTheFilterStepsInSinglePrecision) {
    Oscillator osc = makeOsc({.mode = kOscNoise, .transpose = 90, .detune = 30, .color = 77, .level = 100});
    osc.noiseSeed = 12345u;
    float buf[200] = {};
    oscRender(osc, buf, 200);
    uint32_t seed = 12345u;
    float low = 0.0f, band = 0.0f;
    const float f = osc.noiseFreq, q = osc.noiseDamping, g = osc.gain;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 0x0BB38435u + 0x3619636Bu;
        const float w = std::bit_cast<float>(0x40000000u | (seed >> 9)) - 3.0f;
        low = low + f * band;
        const float high = (w - q * band) - low;
        band = band + f * high;
        const float y = ((high + low) * q + band) * g;
        ASSERT_EQ(std::bit_cast<uint32_t>(buf[i]), std::bit_cast<uint32_t>(y)) << i;
    }
    EXPECT_EQ(osc.noiseLow, low);
    EXPECT_EQ(osc.noiseBand, band);
}

// Eleven oscillators leave a part group in either SIMD set; each has its own
// seed, filter, level and combine, so a lane read or stored for another shows.
TEST(OscillatorBitExact, NoiseBatchesGiveEachOscillatorItsOwnRender) {
    constexpr int kCount = 11, kSamples = 77;
    std::mt19937 rng(99);
    for (SimdSet simd : {SimdSet::kBaseline, processorSimdSet()}) {
        Oscillator batch[kCount], alone[kCount];
        for (int k = 0; k < kCount; ++k) {
            batch[k] = makeOsc({.mode = kOscNoise,
                                .ring = float(k % 3 == 0),
                                .transpose = float(rng() % 128),
                                .color = float(rng() % 129),
                                .level = float(rng() % 129)});
            batch[k].noiseSeed = rng();
            batch[k].noiseLow = float(int(rng() % 201) - 100) / 100.0f;
            batch[k].noiseBand = float(int(rng() % 201) - 100) / 100.0f;
            alone[k] = batch[k];
        }
        Oscillator* oscs[kCount];
        float signal[kCount][kSamples];
        float* outs[kCount];
        for (int k = 0; k < kCount; ++k) {
            oscs[k] = &batch[k];
            outs[k] = signal[k];
        }
        for (int block = 0; block < 2; ++block) {  // the states carry over
            oscNoiseBatch(oscs, outs, kCount, kSamples, simd);
            for (int k = 0; k < kCount; ++k) {
                float got[kSamples], want[kSamples];
                for (int i = 0; i < kSamples; ++i) got[i] = want[i] = 0.5f + float(i) / 64.0f;
                oscCombine(batch[k], signal[k], got, kSamples);
                oscRender(alone[k], want, kSamples);
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "oscillator " << k << " block " << block;
                EXPECT_EQ(batch[k].noiseSeed, alone[k].noiseSeed);
                EXPECT_EQ(std::bit_cast<uint32_t>(batch[k].noiseLow), std::bit_cast<uint32_t>(alone[k].noiseLow));
                EXPECT_EQ(std::bit_cast<uint32_t>(batch[k].noiseBand), std::bit_cast<uint32_t>(alone[k].noiseBand));
            }
        }
    }
}
