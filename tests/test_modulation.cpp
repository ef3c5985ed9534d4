// Patches, the modulation matrix and the global parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/fixtures.h"

using namespace playtune;
using namespace playtune::test;

namespace {

// Destinations (patch bytes) and sources these tests use, from the table.
constexpr uint8_t kOsc1Detune = voiceParam(VoiceUnit::kOsc1, OscParam::kDetune);
constexpr uint8_t kOsc2Transpose = voiceParam(VoiceUnit::kOsc2, OscParam::kTranspose);
constexpr uint8_t kFlt1Mode = voiceParam(VoiceUnit::kFlt1, FilterParam::kMode);
constexpr uint8_t kEnv1Level = voiceParam(VoiceUnit::kEnv1, EnvParam::kLevel);
constexpr int kChanLevel = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kLevel);
constexpr int kChanReverbSend = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kReverbSend);
constexpr int kChanDelaySend = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kDelaySend);
// Entries name destinations by patch byte while channelParams is indexed by channel parameter, so
// patchByte adds kFirstChannelParam to turn an index into its byte.
constexpr uint8_t patchByte(int channelParam) { return uint8_t(kFirstChannelParam + channelParam); }
constexpr uint8_t kVelocity = ModSource::kVelocity, kCtl1 = ModSource::kCtl1, kCtl2 = ModSource::kCtl2,
                  kCtl7 = ModSource::kCtl7, kEnv1 = ModSource::kEnv1, kLfo1 = ModSource::kLfo1;

// Each call to start builds a fresh engine from new patches, so one test can restart with other
// values, as the velocity test does.
struct ModFixture : ::testing::Test, EngineHarness {
    // Two plain patches; patch 0 carries the entries and destValue at dest.
    void start(const std::vector<ModData>& mods, uint8_t destValue = 10, uint8_t dest = kEnv1Level) {
        std::vector<PatchData> patches = plainPatches(2);
        patches[0].mods = mods;
        // Bytes below kFirstChannelParam go to the voice block and bytes below kPatchParamCount go
        // to the channel block at an offset; a larger dest writes nothing.
        if (dest < kFirstChannelParam) patches[0].voice[dest] = destValue;
        else if (dest < kPatchParamCount) patches[0].channel[dest - kFirstChannelParam] = destValue;
        EngineHarness::start(patches);
    }
};

}  // namespace

TEST_F(ModFixture, VelocityEntryAddsAndClampsAt128) {
    // Velocity 100 times the factor (127 - 64) / 64 = 0.984375 adds 98.4375: from 83 that is
    // 181.4375, clamped to 128, while from 20 it is 118.4375.
    start({{kVelocity, 127, kEnv1Level}}, 83);
    events({0x90, 60, 100});
    updateVoiceParams(*e, 0);  // now with the new note's velocity
    EXPECT_EQ(e->s.voiceParams[0][kEnv1Level], 128.0f);
    start({{kVelocity, 127, kEnv1Level}}, 20);
    events({0x90, 60, 100});
    updateVoiceParams(*e, 0);
    EXPECT_EQ(e->s.voiceParams[0][kEnv1Level], 20.0f + 98.4375f);
}

TEST_F(ModFixture, EntriesApplyInOrderWithAClampAfterEach) {
    // Controller 1 at 20 with amount 0 (factor -1) takes 10 to -10, then controller 2 at 30 adds
    // 30 * 0.984375 = 29.53125 to the clamped 0.
    start({{kCtl1, 0, kOsc2Transpose}, {kCtl2, 127, kOsc2Transpose}}, 10, kOsc2Transpose);
    events({0xB0, 1, 20, 0xB0, 2, 30, 0x90, 60, 100});
    EXPECT_EQ(e->s.voiceParams[0][kOsc2Transpose], 29.53125f);  // -10 clamps to 0 first
}

TEST_F(ModFixture, KeySourceIsTwiceTheDistanceFromNote48) {
    struct Case {
        uint8_t note;
        float value;
    };
    // Note 60 is 12 above 48, so the key source is 24 and factor 0.5 adds 12 to the byte of 40;
    // note 36 subtracts 12, and note 48 adds nothing.
    const Case cases[] = {{48, 40.0f}, {60, 40.0f + 24.0f * 0.5f}, {36, 40.0f - 24.0f * 0.5f}};
    for (const Case& c : cases) {
        // start sits inside the loop so each case plays on a fresh engine.
        start({{200, 96, kOsc1Detune}}, 40, kOsc1Detune);  // any source from 12 up is the key; factor 0.5
        events({0x90, c.note, 100});
        updateVoiceParams(*e, 0);
        EXPECT_EQ(e->s.voiceParams[0][kOsc1Detune], c.value) << int(c.note);
    }
}

// Amount 64 is factor 0, so even the largest velocity leaves the byte at 50.
TEST_F(ModFixture, AmountSixtyFourContributesNothing) {
    start({{kVelocity, 64, kEnv1Level}}, 50);
    events({0x90, 60, 127});
    updateVoiceParams(*e, 0);
    EXPECT_EQ(e->s.voiceParams[0][kEnv1Level], 50.0f);
}

TEST_F(ModFixture, ChannelEntriesUseControllersOnly) {
    // Controller 7 at 127 times 0.984375 gives 125.015625 on a byte of 0; after it is set to 0,
    // the level falls back to 0.
    start({{kCtl7, 127, patchByte(kChanLevel)},
           {kEnv1, 127, patchByte(kChanReverbSend)},
           {kVelocity, 127, patchByte(kChanDelaySend)}},
          0, patchByte(kChanLevel));
    updateChannelParams(*e, 0);  // controller 7 starts at 127
    EXPECT_EQ(e->s.channelParams[0][kChanLevel], 125.015625f);
    EXPECT_EQ(e->s.channelParams[0][kChanReverbSend], 0.0f);  // envelope 1 ignored for a channel
    events({0xB0, 7, 0});
    updateChannelParams(*e, 0);
    EXPECT_EQ(e->s.channelParams[0][kChanLevel], 0.0f);
}

TEST_F(ModFixture, DestinationsFrom84AreIgnoredByBothUpdates) {
    // Both destinations lie at or past kPatchParamCount, so every channel parameter must still
    // equal the plain patch's own byte.
    start({{kCtl7, 127, kPatchParamCount}, {kCtl7, 127, 200}});
    events({0x90, 60, 100});
    updateChannelParams(*e, 0);
    for (int j = 0; j < kChannelParamCount; ++j)
        EXPECT_EQ(e->s.channelParams[0][j], float(plainPatches(1)[0].channel[j])) << j;
}

TEST_F(ModFixture, ClampJudgesTheBitPattern) {
    // LFO 1 with amount 96, factor 0.5, on a parameter byte of 0.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float source;
        float want;
    };
    // Each want is half the source, then clamped to [+0, 128]: a set sign bit, even on a NaN or a
    // tiny negative, gives +0; anything above 128, including +inf and a positive NaN, gives 128;
    // exactly 128 and a denormal pass through unchanged.
    const Case cases[] = {
        {-1e-30f, 0.0f},   {-inf, 0.0f},          {-nan, 0.0f},  // sign bit set: +0
        {2000.0f, 128.0f}, {256.000031f, 128.0f}, {inf, 128.0f},    {nan, 128.0f},
        {256.0f, 128.0f},  {64.0f, 32.0f},        {1e-40f, 5e-41f},  // 128 itself and below pass
    };
    start({{kLfo1, 96, kFlt1Mode}}, 0, kFlt1Mode);
    events({0x90, 60, 100});
    for (const Case& c : cases) {
        // Writing the LFO output directly feeds each case straight into updateVoiceParams without
        // running the LFO.
        e->s.voices[0].lfo[0].output = c.source;
        updateVoiceParams(*e, 0);
        const float got = e->s.voiceParams[0][kFlt1Mode];
        // A -0 would compare equal to the wanted 0 in EXPECT_EQ, so the sign is checked on its
        // own.
        EXPECT_FALSE(std::signbit(got)) << c.source;
        EXPECT_EQ(got, c.want) << c.source;
    }
}

TEST_F(ModFixture, GlobalBlockReachesTheBus) {
    // With no entries, the expected figures are what start derives from the global block of
    // plainPatches and places on the bus.
    start({});
    const GlobalBus& g = e->s.bus;
    EXPECT_EQ(g.values[globalParam(GlobalUnit::kReverb, ReverbParam::kTime)], 42.0f);
    EXPECT_EQ(g.cut.lowCutCoef, 1.0f / 16384.0f);
    EXPECT_EQ(g.cut.highCutCoef, 0.908447265625f);
    EXPECT_EQ(g.delay.leftDelay, 15376);
    EXPECT_EQ(g.delay.rightDelay, 16368);
    EXPECT_EQ(g.delay.depth, 0);
    EXPECT_EQ(g.delay.lfoStep, 1928u);
    EXPECT_EQ(g.delay.wet, 0.5625f);
    EXPECT_EQ(g.delay.feedback, 0.25f);
    EXPECT_EQ(g.reverb.inputGain, 0.4921875f);
    EXPECT_EQ(g.reverb.damping, 0.875f);
    EXPECT_EQ(g.reverb.highPass, 0.00390625f);
}
