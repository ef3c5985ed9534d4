// The channel effect chain and the master cut filters.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "synth/effects/channel_effects.h"
#include "synth/effects/global_bus.h"
#include "synth/engine/rate_constants.h"

using namespace playtune;

namespace {

// The places of the channel parameters these tests set, from the table.
constexpr int kLevel = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kLevel);
constexpr int kReverbSend = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kReverbSend);
constexpr int kDelaySend = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kDelaySend);
constexpr int kFxOrder = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kFxOrder);
constexpr int kDistMode = channelParam(ChannelUnit::kDist, DistParam::kMode);
constexpr int kDistDrive = channelParam(ChannelUnit::kDist, DistParam::kDrive);
constexpr int kDelayMix = channelParam(ChannelUnit::kDelay, DelayParam::kMix);
constexpr int kDelayFeedback = channelParam(ChannelUnit::kDelay, DelayParam::kFeedback);
constexpr int kDelayLeft = channelParam(ChannelUnit::kDelay, DelayParam::kLeft);
constexpr int kDelayRight = channelParam(ChannelUnit::kDelay, DelayParam::kRight);
constexpr int kDelayLfoRate = channelParam(ChannelUnit::kDelay, DelayParam::kLfoRate);
constexpr int kDelayLfoDepth = channelParam(ChannelUnit::kDelay, DelayParam::kLfoDepth);

struct Chain {
    std::unique_ptr<ChannelEffects> fx = std::make_unique<ChannelEffects>();
    std::vector<float> left = std::vector<float>(2048), right = std::vector<float>(2048);
    std::unique_ptr<CompressorRings> rings = std::make_unique<CompressorRings>();
    std::array<float, kChannelParamCount> p{};

    Chain() {
        std::memset(static_cast<void*>(fx.get()), 0, sizeof(ChannelEffects));
        initChannelEffects(*fx, left.data(), right.data(), 2047, *rings);
        p[kDelayMix] = 64;  // delay dry only
        p[kDelayFeedback] = 64;
    }
    void set() { setChannelEffects(*fx, p.data(), kRate44100); }
};

std::vector<float> ramp(int frames) {
    std::vector<float> v(size_t(frames) * 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = float(int(i % 37) - 18) / 20.0f;
    return v;
}

}  // namespace

TEST(ChannelChain, LevelAndPostFaderSends) {
    Chain c;
    c.p[kLevel] = 128;
    c.p[kReverbSend] = 128;
    c.p[kDelaySend] = 64;
    c.set();
    EXPECT_EQ(c.fx->level, 0.6f);
    EXPECT_EQ(c.fx->reverbSendGain, 0.6f * 0.6f);
    EXPECT_EQ(c.fx->delaySendGain, 0.5f * 0.6f * 0.6f);
    // A centred signal a adds 2 a s to each send and a g to each side of the mix.
    std::vector<float> buf(256, 0.25f), mix(256, 0.0f), rev(128, 0.0f), del(128, 0.0f);
    renderChannelEffects(*c.fx, buf.data(), 128, mix.data(), rev.data(), del.data());
    EXPECT_EQ(rev[5], (0.25f + 0.25f) * (0.6f * 0.6f));
    EXPECT_EQ(del[5], (0.25f + 0.25f) * c.fx->delaySendGain);
    EXPECT_EQ(mix[10], 0.25f * 0.6f);
}

TEST(ChannelChain, ZeroLevelSilencesMixAndSends) {
    Chain c;
    c.p[kReverbSend] = c.p[kDelaySend] = 128;
    c.set();
    std::vector<float> buf(256, 0.5f), mix(256, 0.0f), rev(128, 0.0f), del(128, 0.0f);
    renderChannelEffects(*c.fx, buf.data(), 128, mix.data(), rev.data(), del.data());
    EXPECT_EQ(mix, std::vector<float>(256, 0.0f));
    EXPECT_EQ(rev, std::vector<float>(128, 0.0f));
    EXPECT_EQ(del, std::vector<float>(128, 0.0f));
}

TEST(ChannelChain, OrderFlagPutsDistortionOrDelayFirst) {
    for (float order : {0.5f, 1.0f}) {
        Chain c;
        c.p[kLevel] = 128;
        c.p[kFxOrder] = order;
        c.p[kDistMode] = 3;  // bit crusher
        c.p[kDistDrive] = 90;
        c.p[kDelayMix] = 100;  // delay partly wet, modulated
        c.p[kDelayLeft] = 10;
        c.p[kDelayRight] = 12;
        c.p[kDelayLfoRate] = 100;
        c.p[kDelayLfoDepth] = 20;
        c.set();
        // The same units run by hand in the expected order.
        Chain ref;
        ref.p = c.p;
        ref.set();
        std::vector<float> in = ramp(128), expect = in;
        if (order == 0.5f) {  // ties to even: 0, distortion first
            distRenderStereo(ref.fx->dist, expect.data(), expect.data(), 128);
            modDelayRenderInPlace(ref.fx->delay, expect.data(), 128);
        } else {
            modDelayRenderInPlace(ref.fx->delay, expect.data(), 128);
            distRenderStereo(ref.fx->dist, expect.data(), expect.data(), 128);
        }
        std::vector<float> mix(256, 0.0f), rev(128, 0.0f), del(128, 0.0f);
        renderChannelEffects(*c.fx, in.data(), 128, mix.data(), rev.data(), del.data());
        EXPECT_EQ(in, expect) << order;
    }
}

// A chain skips the sets of units whose parameters did not change. After
// every step of a random walk (parameters moved one, several or none at a
// time, values repeated, compressor modes switched, a render now and then)
// it must hold exactly what a chain that runs every set holds.
TEST(ChannelChain, SkippedSetsLeaveWhatEverySetWouldMake) {
    std::mt19937 rng(5);
    Chain skipping;
    std::vector<float> mix(256), rev(128), del(128);
    for (int step = 0; step < 3000; ++step) {
        const int moves = int(rng() % 4);  // 0: the same parameters again
        for (int m = 0; m < moves; ++m) skipping.p[rng() % kChannelParamCount] = float(rng() % 129);
        skipping.set();
        ChannelEffects full = *skipping.fx;
        full.lastParamsKnown = 0;  // forgets: runs every set
        setChannelEffects(full, skipping.p.data(), kRate44100);
        ASSERT_EQ(std::memcmp(&full, skipping.fx.get(), sizeof full), 0) << "step " << step;
        if (rng() % 4 == 0) {
            std::vector<float> buf = ramp(128);
            renderChannelEffects(*skipping.fx, buf.data(), 128, mix.data(), rev.data(), del.data());
        }
    }
}

TEST(CutFilters, LowCutThenHighCutPerSide) {
    CutFilters f{0.25f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f};
    float mix[4] = {1.0f, -1.0f, 1.0f, -1.0f};
    renderCutFilters(f, mix, 2);
    // Left: h0 = 1, a = 0.25, b = 0.5; h1 = 0.75, a = 0.4375, b = 0.625.
    EXPECT_EQ(mix[0], 0.5f);
    EXPECT_EQ(mix[2], 0.625f);
    EXPECT_EQ(mix[1], -0.5f);
    EXPECT_EQ(mix[3], -0.625f);
    EXPECT_EQ(f.lowCutLeft, 0.4375f);
    EXPECT_EQ(f.highCutRight, -0.625f);
}

TEST(CutFilters, HighCutOfExactlyOneIsBypassed) {
    CutFilters f{0.25f, 0.0f, 0.0f, 1.0f, 0.125f, 0.125f};
    float mix[2] = {1.0f, 1.0f};
    renderCutFilters(f, mix, 1);
    EXPECT_EQ(mix[0], 1.0f);           // the low-cut output itself
    EXPECT_EQ(f.highCutLeft, 0.125f);  // states frozen
    EXPECT_EQ(f.highCutRight, 0.125f);
}

TEST(GlobalBus, CutBytesAbove127ActAs127) {
    auto bus = std::make_unique<GlobalBus>();
    std::vector<float> l(32768), r(32768);
    auto rings = std::make_unique<CompressorRings>();
    std::memset(static_cast<void*>(bus.get()), 0, sizeof(GlobalBus));
    globalBusInit(*bus, l.data(), r.data(), 32767, *rings);
    constexpr int kLowCut = globalParam(GlobalUnit::kCut, CutParam::kLowCut);
    uint8_t g[kGlobalParamCount];
    for (int i = 0; i < kGlobalParamCount; ++i) g[i] = kGlobalParams[i].initial;
    g[kLowCut] = 255;
    g[globalParam(GlobalUnit::kCut, CutParam::kHighCut)] = 200;
    globalBusSet(*bus, g, kRate44100);
    EXPECT_EQ(bus->cut.lowCutCoef, 1.0f);
    EXPECT_EQ(bus->cut.highCutCoef, 1.0f);
    EXPECT_EQ(bus->values[kLowCut], 255.0f);  // the values themselves stay as given
}
