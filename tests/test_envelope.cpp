#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "synth/voice/envelope.h"

using namespace playtune;

namespace {

struct EnvParams {
    float attack = 32, decay = 32, sustain = 100, slope = 64, release = 32, level = 64;
};

Envelope makeEnv(const EnvParams& p, float level = 0.0f) {
    Envelope env{};
    env.level = level;
    envInit(env);
    const float e[6] = {p.attack, p.decay, p.sustain, p.slope, p.release, p.level};
    envSet(env, e);
    return env;
}

constexpr float kEndLevel = 0x1p-13f;
const float kSmallestSubnormal = std::numeric_limits<float>::denorm_min();

}  // namespace

TEST(EnvelopeSettings, MatchTheRateTable) {
    // Attack takes 2^(0.09375 v) internal frames from 0 to 128.
    struct Case {
        float v;
        float attackStep;
        double factor;
        double sustainFactor;
    };
    const Case cases[] = {
        {0, 128.0f, 0.0, 0.917640},      {32, 16.0f, 0.851349, 0.957935},     {64, 2.0f, 0.977903, 1.0},
        {96, 0.25f, 0.996715, 1.043912}, {128, 0.03125f, 0.999512, 1.089752},
    };
    for (const Case& c : cases) {
        Envelope env = makeEnv({.attack = c.v, .decay = c.v, .slope = c.v, .release = c.v, .level = c.v});
        EXPECT_EQ(env.attackStep, c.attackStep) << c.v;
        EXPECT_NEAR(env.decayFactor, c.factor, 1e-6) << c.v;
        EXPECT_NEAR(env.releaseFactor, c.factor, 1e-6) << c.v;
        EXPECT_NEAR(env.sustainFactor, c.sustainFactor, 1e-6) << c.v;
        EXPECT_EQ(env.levelGain, c.v / 128.0f) << c.v;
    }
    // The exact ends: an instant decay, a held sustain, the slowest release.
    EXPECT_EQ(makeEnv({.decay = 0}).decayFactor, 0.0f);
    EXPECT_EQ(makeEnv({.slope = 64}).sustainFactor, 1.0f);
    EXPECT_EQ(makeEnv({.release = 128}).releaseFactor, 1.0f - 0x1p-11f);
    EXPECT_EQ(makeEnv({.sustain = 77.5f}).sustainLevel, 77.5f);
}

TEST(EnvelopeSettings, InitTurnsOffAndSetChangesNoState) {
    Envelope env = makeEnv({}, 42.0f);
    EXPECT_EQ(env.state, kEnvOff);
    EXPECT_EQ(env.level, 42.0f);  // init leaves the level alone
    env.state = kEnvDecay;
    env.output = 3.0f;
    const float e[6] = {1, 2, 3, 4, 5, 6};
    envSet(env, e);
    EXPECT_EQ(env.state, kEnvDecay);
    EXPECT_EQ(env.level, 42.0f);
    EXPECT_EQ(env.output, 3.0f);
}

TEST(EnvelopeStates, RunsAttackDecaySustainReleaseToOff) {
    // Attack 32 adds 16 per frame; decay and release 32 multiply by about 0.851349.
    Envelope env = makeEnv({.attack = 32, .decay = 32, .sustain = 100, .slope = 64, .release = 32, .level = 64});
    envNoteOn(env);
    for (int i = 1; i <= 8; ++i) {
        envTick(env, 1);
        EXPECT_EQ(env.level, 16.0f * float(i)) << i;
        EXPECT_EQ(env.state, i < 8 ? kEnvAttack : kEnvDecay) << i;
        EXPECT_EQ(env.output, 8.0f * float(i)) << i;  // level gain 0.5
    }
    envTick(env, 1);  // 128 * 0.851349 = 108.97, still above the sustain level
    EXPECT_NEAR(env.level, 108.97267, 2e-4);
    EXPECT_EQ(env.state, kEnvDecay);
    envTick(env, 1);  // 92.77 would fall below 100: clamped onto the sustain level
    EXPECT_EQ(env.level, 100.0f);
    EXPECT_EQ(env.state, kEnvSustain);
    for (int i = 0; i < 500; ++i) envTick(env, 1);  // slope 64 holds
    EXPECT_EQ(env.level, 100.0f);
    EXPECT_EQ(env.state, kEnvSustain);
    EXPECT_EQ(env.output, 50.0f);

    // Release from 100 to 2^-13: ln(100 * 2^13) / -ln(0.851349) = 84.6 frames.
    int frames = 0;
    while (env.state != kEnvOff && frames < 1000) {
        envTick(env, 0);
        ++frames;
        if (env.state == kEnvRelease) {
            EXPECT_GT(env.level, kEndLevel);
        }
    }
    EXPECT_EQ(frames, 85);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.output, 0.0f);
}

TEST(EnvelopeStates, FastestSettingsJumpInOneTickEach) {
    // Attack 0 reaches 128 in the first tick; decay 0 drops to the sustain level
    // in the first decay tick; release 0 ends the envelope in one tick.
    Envelope env = makeEnv({.attack = 0, .decay = 0, .sustain = 30, .release = 0, .level = 128});
    envNoteOn(env);
    envTick(env, 1);
    EXPECT_EQ(env.state, kEnvDecay);
    EXPECT_EQ(env.level, 128.0f);
    envTick(env, 1);
    EXPECT_EQ(env.state, kEnvSustain);
    EXPECT_EQ(env.level, 30.0f);
    envTick(env, 0);
    EXPECT_EQ(env.state, kEnvOff);
    EXPECT_EQ(env.level, 0.0f);
}

TEST(EnvelopeStates, SustainLevelFullEndsDecayAtOnce) {
    Envelope env = makeEnv({.attack = 0, .decay = 100, .sustain = 128});
    envNoteOn(env);
    envTick(env, 1);
    envTick(env, 1);
    EXPECT_EQ(env.state, kEnvSustain);
    EXPECT_EQ(env.level, 128.0f);
}

TEST(EnvelopeStates, GateClosedOnTheFirstTickReleasesInThatTick) {
    Envelope env = makeEnv({.attack = 32, .release = 64}, 50.0f);
    envNoteOn(env);
    envTick(env, 0);
    EXPECT_EQ(env.state, kEnvRelease);
    EXPECT_NEAR(env.level, 50.0 * 0.977903, 1e-4);  // a release step, not an attack step
}

TEST(EnvelopeStates, OpenGateInReleaseResumesAttackFromTheCurrentLevel) {
    Envelope env = makeEnv({.attack = 64, .release = 0}, 0.0f);
    env.state = kEnvRelease;
    env.level = 37.0f;
    envTick(env, 1);
    EXPECT_EQ(env.state, kEnvAttack);
    EXPECT_EQ(env.level, 39.0f);  // 37 + 2, not 0 + 2
    // A note-on during release does the same.
    Envelope other = makeEnv({.attack = 64, .release = 64}, 0.0f);
    other.state = kEnvRelease;
    other.level = 37.0f;
    envNoteOn(other);
    envTick(other, 1);
    EXPECT_EQ(other.level, 39.0f);
}

TEST(EnvelopeStates, OffStateClearsLevelOrStartsAttackInTheSameTick) {
    Envelope closed = makeEnv({}, 5.0f);
    envTick(closed, 0);
    EXPECT_EQ(closed.state, kEnvOff);
    EXPECT_EQ(closed.level, 0.0f);
    // With the gate held an envelope that turned off loops into a new attack.
    Envelope open = makeEnv({.attack = 32}, 0.0f);
    envTick(open, 1);
    EXPECT_EQ(open.state, kEnvAttack);
    EXPECT_EQ(open.level, 16.0f);
}

TEST(EnvelopeSustain, FallingSlopeEndsAHeldNote) {
    // Sustain slope 0 multiplies by about 0.917640 per frame: 128 reaches 2^-13
    // after ln(2^20) / -ln(0.917640) = 162 frames.
    Envelope env = makeEnv({.attack = 0, .decay = 0, .sustain = 128, .slope = 0});
    envNoteOn(env);
    envTick(env, 1);
    envTick(env, 1);
    ASSERT_EQ(env.state, kEnvSustain);
    int frames = 0;
    while (env.state == kEnvSustain && frames < 1000) {
        envTick(env, 1);
        ++frames;
    }
    EXPECT_EQ(frames, 162);
    EXPECT_EQ(env.state, kEnvOff);
    EXPECT_EQ(env.level, 0.0f);
}

TEST(EnvelopeSustain, RisingSlopeClimbsToFullAndStays) {
    Envelope env = makeEnv({.attack = 0, .decay = 0, .sustain = 64, .slope = 96});
    envNoteOn(env);
    envTick(env, 1);
    envTick(env, 1);
    ASSERT_EQ(env.level, 64.0f);
    // 64 * 1.043912^k reaches 128 after ln 2 / ln 1.043912 = 16.1 frames.
    for (int i = 1; i <= 16; ++i) {
        envTick(env, 1);
        EXPECT_LT(env.level, 128.0f) << i;
    }
    envTick(env, 1);
    EXPECT_EQ(env.level, 128.0f);
    for (int i = 0; i < 100; ++i) envTick(env, 1);
    EXPECT_EQ(env.level, 128.0f);
    EXPECT_EQ(env.state, kEnvSustain);
}

TEST(EnvelopeSubnormal, DecayAboveHalfParksAtTheSmallestSubnormal) {
    // Decay 12: factor 1 - 2^-1.03125 = 0.5107 > 0.5, so 2^-149 * factor rounds
    // back to 2^-149 and the level never reaches sustain level 0.
    Envelope env = makeEnv({.attack = 0, .decay = 12, .sustain = 0, .release = 64});
    ASSERT_GT(env.decayFactor, 0.5f);
    envNoteOn(env);
    for (int i = 0; i < 1000; ++i) envTick(env, 1);
    EXPECT_EQ(env.state, kEnvDecay);
    EXPECT_EQ(env.level, kSmallestSubnormal);
    // The first release tick ends it: 2^-149 <= 2^-13.
    envTick(env, 0);
    EXPECT_EQ(env.state, kEnvOff);
    EXPECT_EQ(env.level, 0.0f);
}

TEST(EnvelopeSubnormal, DecayBelowHalfReachesZeroAndEndsWhileHeld) {
    // Decay 11: factor 1 - 2^-0.9453 = 0.481 < 0.5: the level rounds to 0,
    // decay ends in sustain at 0, and the next tick turns the envelope off.
    Envelope env = makeEnv({.attack = 0, .decay = 11, .sustain = 0, .slope = 64});
    ASSERT_LT(env.decayFactor, 0.5f);
    envNoteOn(env);
    int frames = 0;
    while (env.state != kEnvSustain && frames < 1000) {
        envTick(env, 1);
        ++frames;
    }
    ASSERT_EQ(env.state, kEnvSustain);
    EXPECT_EQ(env.level, 0.0f);
    // From 128 down past 2^-149 takes about 156 / 1.06 frames: well before 1000.
    EXPECT_GT(frames, 100);
    envTick(env, 1);
    EXPECT_EQ(env.state, kEnvOff);
}

TEST(EnvelopeSubnormal, LevelExactlyAtTheEndLevelEnds) {
    // Both ends compare with <=: landing exactly on 2^-13 turns the envelope off.
    Envelope release = makeEnv({});
    release.state = kEnvRelease;
    release.level = 0x1p-12f;
    release.releaseFactor = 0.5f;
    envTick(release, 0);
    EXPECT_EQ(release.state, kEnvOff);
    EXPECT_EQ(release.level, 0.0f);

    Envelope sustain = makeEnv({});
    sustain.state = kEnvSustain;
    sustain.level = 0x1p-12f;
    sustain.sustainFactor = 0.5f;
    envTick(sustain, 1);
    EXPECT_EQ(sustain.state, kEnvOff);

    // Just above it the release carries on.
    Envelope above = makeEnv({});
    above.state = kEnvRelease;
    above.level = 0x1p-12f;
    above.releaseFactor = 0.50000006f;
    envTick(above, 0);
    EXPECT_EQ(above.state, kEnvRelease);
    EXPECT_GT(above.level, kEndLevel);
}
