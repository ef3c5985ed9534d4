/*
 * Tests the low-frequency oscillator through its public calls. lfoInit seeds it; lfoSet turns
 * seven raw parameters into a per-tick phase step, a start phase, a shape and a polarity;
 * lfoNoteOn restarts it when key sync is on; lfoTick writes the output for the current phase and
 * then advances it. Every oscillator in the fixture starts from the same seed, so sample-and-hold
 * values can be predicted with nextRandom and unitFraction. Phases are 32-bit fractions of a
 * cycle, so a wrap is plain unsigned overflow, and results are compared exactly where
 * single-precision rounding is part of the expected value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/voice/dsp.h"
#include "synth/voice/lfo.h"

using namespace playtune;

namespace {

// The highest value the unipolar shapes reach: the end of the saw ramp and the triangle's peak.
// The saw reads 0 at phase 511, so only the upper phase bits reach the output.
constexpr float kTop = 1.0f - 1.0f / 8388608.0f;  // 1 - 2^-23
// A quarter of the 2^32 phase cycle.
constexpr uint32_t kQuarter = 0x40000000u;

// Raw parameters as lfoSet takes them. The defaults are a free-running saw, a phase step of 2^25,
// start phase 0, positive polarity and amount 1, so the outputs are the bare shape values.
struct LfoParams {
    float shape = 0, keySync = 0, oneShot = 0, rate = 64, phase = 0, polarity = 0, amount = 1;
};

class LfoTest : public ::testing::Test {
protected:
    // With this fixed seed, the sample-and-hold output before any draw is unitFraction(kSeed), and
    // each later draw is one more nextRandom step from it.
    static constexpr uint32_t kSeed = 0x12345678u;

    // Seeds first, then applies p. Tests that need a particular running state write lfo.phase
    // directly afterwards.
    static Lfo make(const LfoParams& p) {
        Lfo lfo{};
        lfoInit(lfo, kSeed);
        set(lfo, p);
        return lfo;
    }
    static void set(Lfo& lfo, const LfoParams& p) {
        lfoSet(lfo, p.shape, p.keySync, p.oneShot, p.rate, p.phase, p.polarity, p.amount);
    }
    // Output of one tick taken at the given phase.
    static float valueAt(float shape, uint32_t phase) {
        // Default rate, positive polarity and amount 1, so the tick's output is the raw shape
        // value at the phase that was set.
        LfoParams p;
        p.shape = shape;
        Lfo lfo = make(p);
        lfo.phase = phase;
        lfoTick(lfo);
        return lfo.output;
    }
    // Each entry is the output for the phase held before that tick advanced it. With a step of
    // 2^30 the entries start 0, 0.25, 0.5.
    static std::vector<float> ticks(Lfo& lfo, int n) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) {
            lfoTick(lfo);
            out.push_back(lfo.output);
        }
        return out;
    }
};

}  // namespace

TEST_F(LfoTest, RateConversionTable) {
    struct Case {
        float param;
        uint32_t rate;
    };
    // The step doubles every 12.8 parameter units: 0 gives 2^20, 64 gives 2^25 and 128 gives 2^30.
    const Case cases[] = {
        {0, 1u << 20},   {32, 5931642u},    // 2^22.5 from the single-precision 2^-0.5: 5931641.5, ties to even
        {64, 1u << 25},  {96, 189812528u},  // the single-precision 2^-0.5 times 2^28, not the exact 2^27.5
        {128, 1u << 30},
    };
    for (const Case& c : cases) {
        LfoParams p;
        p.rate = c.param;
        EXPECT_EQ(make(p).rate, c.rate) << c.param;
    }
}

TEST_F(LfoTest, StartPhaseConversionWrapsAtFullScale) {
    struct Case {
        float param;
        uint32_t start;
    };
    // The start phase is param × 2^32 / 128, so 32 gives 2^30 and 128 wraps to 0.
    const Case cases[] = {{0, 0u}, {32, 0x40000000u}, {64, 0x80000000u}, {96, 0xC0000000u}, {128, 0u}};
    for (const Case& c : cases) {
        LfoParams p;
        p.phase = c.param;
        EXPECT_EQ(make(p).startPhase, c.start) << c.param;
    }
}

TEST_F(LfoTest, ShapeValuesAtKeyPhases) {
    struct Case {
        int shape;
        uint32_t phase;
        float value;
    };
    // The triangle peaks at half a cycle and falls back to 0. The square switches at exactly
    // 0x80000000. The sine is lifted into [0, 1], so phase 0 reads 0.5.
    const Case cases[] = {
        {kLfoSaw, 0, 0.0f},
        {kLfoSaw, kQuarter, 0.25f},
        {kLfoSaw, 0x80000000u, 0.5f},
        {kLfoSaw, 0xFFFFFFFFu, kTop},
        {kLfoSaw, 511, 0.0f},
        {kLfoTriangle, 0, 0.0f},
        {kLfoTriangle, kQuarter, 0.5f},
        {kLfoTriangle, 0x80000000u, kTop},
        {kLfoTriangle, 0xC0000000u, 0.5f - 1.0f / 8388608.0f},
        {kLfoTriangle, 0xFFFFFFFFu, 0.0f},
        {kLfoSquare, 0, 0.0f},
        {kLfoSquare, 0x7FFFFFFFu, 0.0f},
        {kLfoSquare, 0x80000000u, kTop},
        {kLfoSquare, 0xFFFFFFFFu, kTop},
        {kLfoSine, 0, 0.5f},
    };
    for (const Case& c : cases) EXPECT_EQ(valueAt(float(c.shape), c.phase), c.value) << c.shape << " @ " << c.phase;
    EXPECT_NEAR(valueAt(kLfoSine, kQuarter), 1.0f, 1e-5f);
    EXPECT_NEAR(valueAt(kLfoSine, 0x80000000u), 0.5f, 1e-5f);
    EXPECT_NEAR(valueAt(kLfoSine, 0xC0000000u), 0.0f, 1e-5f);
    // Shape parameter 9 is shape 1 (low 3 bits).
    EXPECT_EQ(valueAt(9, kQuarter), 0.5f);
}

TEST_F(LfoTest, InvalidShapesOutputZeroButKeepRunning) {
    for (int shape : {5, 6, 7}) {
        LfoParams p;
        p.shape = float(shape);
        p.polarity = 2;  // bipolar would otherwise leave an offset
        p.amount = 100;
        Lfo lfo = make(p);
        lfo.phase = 0x80000000u;
        lfoTick(lfo);
        EXPECT_EQ(lfo.output, 0.0f) << shape;
        // No output, but the phase still moves by one step.
        EXPECT_EQ(lfo.phase, 0x80000000u + lfo.rate) << shape;
    }
}

TEST_F(LfoTest, KeySyncAtHalfPhaseStartsEachShapeMidCycle) {
    struct Case {
        int shape;
        float first;
    };
    // A phase parameter of 64 gives start phase 0x80000000, and the note overwrites whatever phase
    // the oscillator had wandered to.
    const Case cases[] = {{kLfoSaw, 0.5f}, {kLfoTriangle, kTop}, {kLfoSquare, kTop}};
    for (const Case& c : cases) {
        LfoParams p;
        p.shape = float(c.shape);
        p.keySync = 1;
        p.phase = 64;
        Lfo lfo = make(p);
        lfo.phase = 0x12345678u;  // wherever it ran to
        lfoNoteOn(lfo);
        lfoTick(lfo);
        EXPECT_EQ(lfo.output, c.first) << c.shape;
    }
    LfoParams p;
    p.shape = kLfoSine;
    p.keySync = 1;
    p.phase = 64;
    Lfo sine = make(p);
    lfoNoteOn(sine);
    lfoTick(sine);
    EXPECT_NEAR(sine.output, 0.5f, 1e-5f);
}

TEST_F(LfoTest, WithoutKeySyncNoteOnKeepsThePhase) {
    LfoParams p;
    p.phase = 64;
    Lfo lfo = make(p);
    lfo.phase = 0x12345678u;
    lfo.lastPhase = 0x100u;
    lfoNoteOn(lfo);
    EXPECT_EQ(lfo.phase, 0x12345678u);
    EXPECT_EQ(lfo.lastPhase, 0x100u);
}

TEST_F(LfoTest, FullRateAdvancesAQuarterCyclePerTick) {
    LfoParams p;
    p.rate = 128;
    Lfo lfo = make(p);
    // A step of 2^30 is a quarter cycle per tick, so the fifth tick is back at 0.
    EXPECT_EQ(ticks(lfo, 6), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f}));
}

TEST_F(LfoTest, OneShotRampsFromStartPhaseThenParks) {
    LfoParams p;
    p.keySync = 1;
    p.oneShot = 1;
    p.rate = 128;
    p.phase = 32;  // start a quarter in
    Lfo lfo = make(p);
    lfoNoteOn(lfo);
    // The advance after 0.75 would carry past 2^32. Instead the phase parks at 0xFFFFFFFF and the
    // output holds kTop.
    EXPECT_EQ(ticks(lfo, 6), (std::vector<float>{0.25f, 0.5f, 0.75f, kTop, kTop, kTop}));
    EXPECT_EQ(lfo.phase, 0xFFFFFFFFu);

    // The next key-synced note releases it.
    lfoNoteOn(lfo);
    lfoTick(lfo);
    EXPECT_EQ(lfo.output, 0.25f);
}

TEST_F(LfoTest, OneShotParkedValuesPerShape) {
    struct Case {
        int shape;
        float parked;
        float tol;
    };
    // The parked values are each shape at phase 0xFFFFFFFF: the triangle has fallen back to 0 and
    // the sine has returned near 0.5.
    const Case cases[] = {
        {kLfoSaw, kTop, 0.0f},
        {kLfoTriangle, 0.0f, 0.0f},
        {kLfoSquare, kTop, 0.0f},
        {kLfoSine, 0.5f, 1e-5f},
    };
    for (const Case& c : cases) {
        LfoParams p;
        p.shape = float(c.shape);
        p.oneShot = 1;
        // Rate 100 gives a step of about 2^27.8, so a cycle takes about 19 ticks and 40 ticks are
        // past the carry.
        p.rate = 100;
        Lfo lfo = make(p);
        ticks(lfo, 40);  // well past the first carry
        for (float v : ticks(lfo, 5)) EXPECT_NEAR(v, c.parked, c.tol) << c.shape;
        EXPECT_EQ(lfo.phase, 0xFFFFFFFFu);
    }
    // Sample and hold parks on its last drawn value.
    LfoParams p;
    p.shape = kLfoSampleHold;
    p.oneShot = 1;
    p.rate = 128;
    Lfo lfo = make(p);
    const std::vector<float> out = ticks(lfo, 10);
    // The carry into the park draws nothing, so the very first value stays.
    for (float v : out) EXPECT_EQ(v, unitFraction(kSeed));
}

TEST_F(LfoTest, PolarityRanges) {
    struct Case {
        float polarity;
        float atZero;
        float atTop;
    };
    const float a = 100.0f;
    const Case cases[] = {
        {0, 0.0f, kTop * a},           {3, 0.0f, kTop * a}, {128, 0.0f, kTop * a},  // positive
        {1, 0.0f, -kTop * a},                                                       // negative
        {2, -50.0f, kTop * a - 50.0f},                                              // bipolar
    };
    for (const Case& c : cases) {
        LfoParams p;
        p.polarity = c.polarity;
        p.amount = a;
        Lfo lfo = make(p);
        lfo.phase = 0;
        lfoTick(lfo);
        EXPECT_EQ(lfo.output, c.atZero) << c.polarity;
        lfo.phase = 0xFFFFFFFFu;
        lfoTick(lfo);
        EXPECT_EQ(lfo.output, c.atTop) << c.polarity;
    }
    LfoParams p;
    p.polarity = 2;
    p.amount = 100;
    p.rate = 128;
    Lfo lfo = make(p);
    // Bipolar output is value × amount minus amount / 2: the saw values 0, 0.25, 0.5 and 0.75 give
    // -50, -25, 0 and 25.
    EXPECT_EQ(ticks(lfo, 4), (std::vector<float>{-50.0f, -25.0f, 0.0f, 25.0f}));
}

TEST_F(LfoTest, SampleHoldStartsFromInitialSeedWithoutDrawing) {
    LfoParams p;
    p.shape = kLfoSampleHold;
    p.rate = 0;  // tiny: no wrap during the test
    Lfo lfo = make(p);
    EXPECT_EQ(lfo.randomSeed, kSeed);  // the seed it was started from
    for (float v : ticks(lfo, 3)) EXPECT_EQ(v, unitFraction(kSeed));
}

TEST_F(LfoTest, SampleHoldDrawsAfterEachWrap) {
    LfoParams p;
    p.shape = kLfoSampleHold;
    p.rate = 128;
    Lfo lfo = make(p);
    // The expected values follow the seed chain one nextRandom step at a time.
    const float v0 = unitFraction(kSeed);
    const float v1 = unitFraction(nextRandom(kSeed));
    const float v2 = unitFraction(nextRandom(nextRandom(kSeed)));
    // Phases 0, 1/4, 1/2, 3/4, then the wrap to 0 draws.
    EXPECT_EQ(ticks(lfo, 9), (std::vector<float>{v0, v0, v0, v0, v1, v1, v1, v1, v2}));
}

TEST_F(LfoTest, SampleHoldWithKeySyncDrawsAtEveryNote) {
    LfoParams p;
    p.shape = kLfoSampleHold;
    p.keySync = 1;
    p.rate = 0;
    p.phase = 32;
    Lfo lfo = make(p);
    uint32_t seed = kSeed;
    for (int note = 0; note < 3; ++note) {
        lfoNoteOn(lfo);
        // Each key-synced note steps the seed once before the next tick. At rate 0 no wrap occurs,
        // so every change here comes from the note alone.
        seed = nextRandom(seed);
        for (float v : ticks(lfo, 3)) EXPECT_EQ(v, unitFraction(seed)) << note;
    }
}

TEST_F(LfoTest, SetKeepsPhaseAndSeed) {
    LfoParams p;
    p.shape = kLfoSampleHold;
    Lfo lfo = make(p);
    ticks(lfo, 3);
    // The running state, recorded before the parameters are applied again.
    const uint32_t phase = lfo.phase, seed = lfo.randomSeed, last = lfo.lastPhase;
    p.rate = 10;
    p.phase = 99;
    set(lfo, p);
    EXPECT_EQ(lfo.phase, phase);
    EXPECT_EQ(lfo.randomSeed, seed);
    EXPECT_EQ(lfo.lastPhase, last);
}

// The sine shape takes the fast sine of the single-precision angle; the
// bipolar output is w x amount, then the offset, each rounded in single precision.
TEST_F(LfoTest, SineShapeAndPolarityRoundInTheStatedOrder) {
    for (uint32_t k = 0; k < 4096; ++k) {
        // 4096 phases spaced 0xFFFFF apart, with an offset. The largest is 4293919285, which is
        // below 2^32, so the product never wraps.
        const uint32_t u = k * 0x000FFFFFu + 0x1234u;
        LfoParams p;
        p.shape = kLfoSine;
        p.polarity = 2;
        p.amount = 77.0f;
        Lfo lfo = make(p);
        lfo.phase = u;
        lfoTick(lfo);
        // 6.2831854820251465 is the single-precision value nearest 2π, and -38.5 is the bipolar
        // offset -77 / 2.
        const float s = fastSin(unitFraction(u) * 6.2831854820251465f);
        const float w = s * 0.5f + 0.5f;
        ASSERT_EQ(lfo.output, w * 77.0f + (-38.5f)) << u;
    }
}
