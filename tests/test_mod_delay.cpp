#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "synth/effects/mod_delay.h"
#include "synth/engine/rate_constants.h"

using namespace playtune;

namespace {

constexpr int32_t kChannelMask = 2047;
constexpr int32_t kGlobalMask = 32767;
constexpr int kFrame = 128;  // the engine's internal frame at 44100 Hz

float gLeft[kGlobalMask + 1];
float gRight[kGlobalMask + 1];

struct Settings {
    float mix = 128, feedback = 64, leftTime = 0, rightTime = 0, rate = 0, depth = 0, phase = 64;
};

ModDelay makeDelay(int32_t mask, const Settings& s, const RateConstants& rate = kRate44100) {
    ModDelay d{};
    d.left = gLeft;
    d.right = gRight;
    d.mask = mask;
    modDelayClear(d);
    modDelaySet(d, s.mix, s.feedback, s.leftTime, s.rightTime, s.rate, s.depth, s.phase, rate);
    return d;
}

// Channel form over a stereo signal, in engine-sized blocks.
void renderInPlace(ModDelay& d, std::vector<float>& stereo) {
    const int frames = int(stereo.size() / 2);
    for (int i = 0; i < frames; i += kFrame)
        modDelayRenderInPlace(d, stereo.data() + 2 * i, std::min(kFrame, frames - i));
}

// Global form: mono in, stereo added out, in engine-sized blocks.
void renderAdd(ModDelay& d, const std::vector<float>& mono, std::vector<float>& stereo) {
    const int frames = int(mono.size());
    for (int i = 0; i < frames; i += kFrame)
        modDelayRenderAdd(d, mono.data() + i, stereo.data() + 2 * i, std::min(kFrame, frames - i));
}

// Impulse of 1 into both sides at frame 0; returns the stereo output.
std::vector<float> impulseResponse(ModDelay& d, int frames, bool globalForm) {
    std::vector<float> out(2 * size_t(frames), 0.0f);
    if (globalForm) {
        std::vector<float> in(size_t(frames), 0.0f);
        in[0] = 1.0f;
        renderAdd(d, in, out);
    } else {
        out[0] = out[1] = 1.0f;
        renderInPlace(d, out);
    }
    return out;
}

}  // namespace

TEST(ModDelay, ImpulseLeavesRightAfterBaseDelayAndLeftOneFrameEarlier) {
    struct Case {
        int32_t mask;
        float leftTime, rightTime;
        int leftFrame, rightFrame;
    };
    const Case cases[] = {
        {kChannelMask, 10, 10, 79, 80},  // 80 samples each side
        {kChannelMask, 10, 20, 79, 160},
        {kChannelMask, 128, 128, 1023, 1024},     // the longest nominal channel delay
        {kChannelMask, 0.125f, 0.125f, 2048, 1},  // left D = 1 reaches the oldest slot
        {kChannelMask, 0, 0, 2047, 2048},         // D = 0 wraps to about a line length
        {kGlobalMask, 62, 66, 15375, 16368},      // song A's echo: 15376 and 16368 samples
        {kGlobalMask, 0, 0, 32767, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " times " << c.leftTime << ", " << c.rightTime);
        Settings s;
        s.leftTime = c.leftTime;
        s.rightTime = c.rightTime;
        ModDelay d = makeDelay(c.mask, s);
        const bool globalForm = c.mask == kGlobalMask;
        const int frames = std::max(c.leftFrame, c.rightFrame) + 300;
        const std::vector<float> out = impulseResponse(d, frames, globalForm);
        for (int i = 0; i < frames; ++i) {
            ASSERT_EQ(out[2 * i], i == c.leftFrame ? 1.0f : 0.0f) << "left frame " << i;
            ASSERT_EQ(out[2 * i + 1], i == c.rightFrame ? 1.0f : 0.0f) << "right frame " << i;
        }
    }
}

TEST(ModDelay, FeedbackHalfGivesHalvingEchoesEveryRoundTrip) {
    Settings s;
    s.feedback = 96;                   // (96 - 64) / 64 = 0.5
    s.leftTime = s.rightTime = 12.5f;  // 100 samples
    ModDelay d = makeDelay(kChannelMask, s);
    const std::vector<float> out = impulseResponse(d, 700, false);
    for (int i = 0; i < 700; ++i) {
        // Right: echoes 100 frames apart; left: the line is re-entered 99 frames apart.
        const float right = (i > 0 && i % 100 == 0) ? std::ldexp(1.0f, 1 - i / 100) : 0.0f;
        const float left = (i > 0 && i % 99 == 0) ? std::ldexp(1.0f, 1 - i / 99) : 0.0f;
        ASSERT_EQ(out[2 * i + 1], right) << "right frame " << i;
        ASSERT_EQ(out[2 * i], left) << "left frame " << i;
    }
}

TEST(ModDelay, MixSetsDryLevelAndSignedWetLevel) {
    struct Case {
        float mix, dry, wet;
    };
    const Case cases[] = {
        {128, 0.0f, 1.0f}, {0, 0.0f, -1.0f}, {96, 0.5f, 0.5f}, {32, 0.5f, -0.5f}, {112, 0.25f, 0.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mix);
        Settings s;
        s.mix = c.mix;
        s.leftTime = s.rightTime = 10;  // 80 samples
        ModDelay d = makeDelay(kChannelMask, s);
        const std::vector<float> out = impulseResponse(d, 200, false);
        EXPECT_EQ(out[0], c.dry);
        EXPECT_EQ(out[1], c.dry);
        EXPECT_EQ(out[2 * 79], c.wet);
        EXPECT_EQ(out[2 * 80 + 1], c.wet);
    }
}

TEST(ModDelay, CentredMixPassesSignalBitForBitAndFreezesTheUnit) {
    Settings s;
    s.leftTime = s.rightTime = 10;  // 80 samples
    ModDelay d = makeDelay(kChannelMask, s);
    std::vector<float> block(2 * 40, 0.0f);
    block[0] = block[1] = 1.0f;
    modDelayRenderInPlace(d, block.data(), 40);  // the impulse is now 40 frames in

    ModDelay off = d;
    modDelaySet(off, 64, 64, 10, 10, 0, 0, 64, kRate44100);
    std::vector<float> signal(2 * 1000);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(float(i) * 0.37f) - 0.25f;
    signal[6] = -0.0f;
    const std::vector<float> before = signal;
    renderInPlace(off, signal);
    EXPECT_EQ(std::memcmp(signal.data(), before.data(), signal.size() * sizeof(float)), 0);
    std::vector<float> mono(1000, 0.5f);
    renderAdd(off, mono, signal);
    EXPECT_EQ(std::memcmp(signal.data(), before.data(), signal.size() * sizeof(float)), 0);
    EXPECT_EQ(off.writePos, 40);
    EXPECT_EQ(off.lfoPhase, d.lfoPhase);

    // Switched on again, it resumes where it stopped: the impulse is still 40 frames away.
    modDelaySet(off, 128, 64, 10, 10, 0, 0, 64, kRate44100);
    std::vector<float> out(2 * 100, 0.0f);
    renderInPlace(off, out);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(out[2 * i + 1], i == 40 ? 1.0f : 0.0f) << i;
        ASSERT_EQ(out[2 * i], i == 39 ? 1.0f : 0.0f) << i;
    }
}

TEST(ModDelay, LfoRateGivesSampleRateIndependentIncrement) {
    struct Case {
        float rate, rateScale;
        uint32_t step;
    };
    const Case cases[] = {
        {0, 1.0f, 1928},       // 1973915.5 / 1024 = 1927.65: 0.0198 Hz
        {64, 1.0f, 61685},     // 1973915.5 / 32 = 61684.86
        {128, 1.0f, 1973916},  // 1973915.5 rounds to even: 20.27 Hz
        {128, 0.5f, 986958},   // 88200 Hz: half the step, the same 20.27 Hz
    };
    for (const Case& c : cases) {
        RateConstants rate;
        rate.rateScale = c.rateScale;
        Settings s;
        s.rate = c.rate;
        ModDelay d = makeDelay(kChannelMask, s, rate);
        EXPECT_EQ(d.lfoStep, c.step) << c.rate << " at rate scale " << c.rateScale;
    }
}

TEST(ModDelay, PhaseOffsetSpansHalfACycleEitherWay) {
    struct Case {
        float phase;
        uint32_t offset;
    };
    const Case cases[] = {{64, 0}, {0, 0x80000000u}, {128, 0x80000000u}, {96, 0x40000000u}, {32, 0xC0000000u}};
    for (const Case& c : cases) {
        Settings s;
        s.phase = c.phase;
        ModDelay d = makeDelay(kChannelMask, s);
        EXPECT_EQ(d.rightOffset, c.offset) << c.phase;
    }
}

// A ramp input (value = frame number) makes the delay readable from the
// output: delay = frame - output, whole and fractional part.
class ModDelaySweep : public testing::Test {
protected:
    static constexpr int kFrames = 12000;
    static constexpr int kSettled = 2200;  // the line has been filled

    void run(float phase) {
        Settings s;
        s.leftTime = s.rightTime = 16;  // 128 samples
        s.rate = 128;                   // 20.27 Hz: a cycle every ~2176 frames
        s.depth = 128;                  // 1023 samples
        s.phase = phase;
        ModDelay d = makeDelay(kChannelMask, s);
        std::vector<float> buf(2 * kFrames);
        for (int i = 0; i < kFrames; ++i) buf[2 * i] = buf[2 * i + 1] = float(i);
        renderInPlace(d, buf);
        for (int i = kSettled; i < kFrames; ++i) {
            leftDelay.push_back(float(i) - buf[2 * i]);
            rightDelay.push_back(float(i) - buf[2 * i + 1]);
        }
    }
    std::vector<float> leftDelay, rightDelay;
};

TEST_F(ModDelaySweep, DepthAddsZeroUpToJustUnderDepthSamples) {
    run(64);
    const auto [minR, maxR] = std::minmax_element(rightDelay.begin(), rightDelay.end());
    // Triangle 0 .. 2^32 - 2 times 1023: 0 up to 1022 + (just under 1).
    EXPECT_LT(*minR, 128.0f + 1.0f);  // the LFO steps ~1/2176 cycle per frame
    EXPECT_GE(*minR, 128.0f - 0.002f);
    EXPECT_GT(*maxR, 128.0f + 1022.0f);
    EXPECT_LT(*maxR, 128.0f + 1023.0f);
}

TEST_F(ModDelaySweep, RightLagsLeftByExactlyOneFrameUnderModulation) {
    run(64);
    for (size_t i = 0; i < rightDelay.size(); ++i) ASSERT_NEAR(rightDelay[i] - leftDelay[i], 1.0f, 0.002f) << i;
}

TEST_F(ModDelaySweep, HalfCycleOffsetMirrorsTheSides) {
    run(0);
    // triangle(p) + triangle(p + 2^31) = 2^32 - 1, so the two sweeps add up
    // to the depth: (128 - 1) + 128 + 1023.
    for (size_t i = 0; i < rightDelay.size(); ++i) ASSERT_NEAR(leftDelay[i] + rightDelay[i], 1278.0f, 0.005f) << i;
}

TEST(ModDelay, FractionWeightsTheOlderSampleByF) {
    // Base delay 80; the LFO phase is placed by hand so that t * depth has a
    // known whole part and fraction. Slot r holds 0.5 and slot r + 1 holds 1:
    // the read is 0.5 + (1 - f) * 0.5, exact for every case below.
    struct Case {
        float depth;  // parameter; gives depth 1, 3 or 1023 samples
        uint32_t phase;
        int32_t whole;
        float weight;  // 1 - f
    };
    const Case cases[] = {
        {0.125f, 1u << 29, 0, 0.75f},            // t = 2^30: f = 1/4
        {0.125f, 1u << 8, 0, 1.0f - 0x1p-23f},   // t = 2^9: smallest fraction
        {0.125f, 255, 0, 1.0f},                  // t = 510: below the top 23 bits
        {0.375f, 1u << 30, 1, 0.5f},             // 3 * 2^31 = 1.5 * 2^32
        {0.125f, 3u << 30, 0, 0.5f + 0x1p-23f},  // falling half: t = 2^31 - 1
        {128, 0x7FFFFFFFu, 1022, 0x1p-21f},      // peak: 1023 * (2^32 - 2)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase);
        Settings s;
        s.leftTime = s.rightTime = 10;
        s.depth = c.depth;
        ModDelay d = makeDelay(kChannelMask, s);
        d.lfoPhase = c.phase;
        const int32_t rightSlot = (-80 - c.whole - 1) & kChannelMask;
        const int32_t leftSlot = (-80 - c.whole) & kChannelMask;
        gRight[rightSlot] = 0.5f;
        gRight[(rightSlot + 1) & kChannelMask] = 1.0f;
        gLeft[leftSlot] = 0.5f;
        gLeft[(leftSlot + 1) & kChannelMask] = 1.0f;
        float frame[2] = {0.0f, 0.0f};
        modDelayRenderInPlace(d, frame, 1);
        const float expected = 0.5f + c.weight * 0.5f;
        EXPECT_EQ(frame[1], expected);
        EXPECT_EQ(frame[0], expected);
    }
}

TEST(ModDelay, GlobalFormAddsWetSignalOnlyFromMonoInput) {
    Settings s;
    s.mix = 96;                    // dry 0.5 would show up if it were used
    s.leftTime = s.rightTime = 1;  // 248 samples on the long lines
    ModDelay d = makeDelay(kGlobalMask, s);
    std::vector<float> in(400, 0.0f);
    in[0] = 1.0f;
    std::vector<float> out(800, 0.25f);
    renderAdd(d, in, out);
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(out[2 * i], i == 247 ? 0.75f : 0.25f) << i;
        ASSERT_EQ(out[2 * i + 1], i == 248 ? 0.75f : 0.25f) << i;
    }
}

TEST(ModDelay, ClearSilencesLinesAndKeepsSettings) {
    Settings s;
    s.leftTime = 5;
    s.rightTime = 7;
    s.depth = 20;
    ModDelay d = makeDelay(kChannelMask, s);
    std::fill(gLeft, gLeft + 2048, 3.0f);
    std::fill(gRight, gRight + 2048, -3.0f);
    d.writePos = 17;
    d.lfoPhase = 12345;
    gLeft[2048] = 9.0f;  // past this line's end: not ours to clear
    const ModDelay before = d;
    modDelayClear(d);
    EXPECT_TRUE(std::all_of(gLeft, gLeft + 2048, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(gRight, gRight + 2048, [](float v) { return v == 0.0f; }));
    EXPECT_EQ(gLeft[2048], 9.0f);
    EXPECT_EQ(d.writePos, 0);
    EXPECT_EQ(d.lfoPhase, 0u);
    EXPECT_EQ(d.leftDelay, before.leftDelay);
    EXPECT_EQ(d.depth, before.depth);
    EXPECT_EQ(d.wet, before.wet);
}

TEST(ModDelay, FeedbackLimitNeverTouchesNominalValues) {
    // The limit to 1 exists only for raw bytes above 128: every value 0..128
    // keeps (p - 64) / 64 exactly, the top one included.
    for (int p = 0; p <= 128; ++p) {
        Settings s;
        s.feedback = float(p);
        const ModDelay d = makeDelay(kChannelMask, s);
        ASSERT_EQ(d.feedback, float(p - 64) / 64.0f) << p;
    }
}

TEST(ModDelay, RawBytesAbove128KeepTheEchoFinite) {
    // Feedback byte 255 would be a loop gain of 2.98; it is limited to 1.
    Settings s;
    s.feedback = 255;
    s.rightTime = s.leftTime = 1.25f;  // 10 samples
    ModDelay d = makeDelay(kChannelMask, s);
    const std::vector<float> out = impulseResponse(d, 50000, false);
    for (float v : out) ASSERT_LE(std::fabs(v), 1.0f);
    EXPECT_EQ(out[2 * 49990 + 1], 1.0f);  // the echo neither grows nor fades

    // Every global byte at 255, fed with noise: finite everywhere.
    Settings raw{255, 255, 255, 255, 255, 255, 255};
    ModDelay g = makeDelay(kGlobalMask, raw);
    std::vector<float> in(100000);
    uint32_t seed = 1;
    for (float& v : in) {
        seed = seed * 1664525u + 1013904223u;
        v = float(int32_t(seed)) * 0x1p-31f;
    }
    std::vector<float> mix(2 * in.size(), 0.0f);
    renderAdd(g, in, mix);
    for (float v : mix) ASSERT_TRUE(std::isfinite(v));
}

TEST(ModDelay, FramesSideBySideGiveTheBitsOfOneFrameAtATime) {
    // One frame per call always runs frames one at a time; blocks of varied
    // length let frames run side by side wherever the read distances allow,
    // and start groups at every alignment and across the line's wrap.
    // Settings around the group widths of four and eight frames (the baseline
    // and AVX2 lanes): base delays below, at and past them, depth that sweeps the read across that border, slow sweeps
    // (reads next to each other) and fast ones (a different whole delay in
    // each frame), and long delays.
    struct Case {
        int32_t mask = kChannelMask;
        Settings s;
    };
    auto with = [](float leftTime, float rightTime, float depth, float rate, float feedback) {
        Settings s;
        s.mix = 100;
        s.feedback = feedback;
        s.leftTime = leftTime;
        s.rightTime = rightTime;
        s.depth = depth;
        s.rate = rate;
        s.phase = 20;
        return s;
    };
    const Case cases[] = {
        {kChannelMask, with(0, 0, 0, 0, 100)},              // reads about a line back
        {kChannelMask, with(0.375f, 0.375f, 0, 0, 100)},    // 3 samples: below the width
        {kChannelMask, with(0.5f, 0.5f, 0, 0, 100)},        // 4: the left side one short
        {kChannelMask, with(0.625f, 0.5f, 0, 0, 100)},      // 5 and 4: at the border
        {kChannelMask, with(1.125f, 1.0f, 0, 0, 100)},      // 9 and 8: past it, at the border of eight
        {kChannelMask, with(1.0f, 1.0f, 0, 0, 100)},        // 8: the left side one short of eight
        {kChannelMask, with(1.25f, 1.25f, 0, 0, 100)},      // 10: past eight
        {kChannelMask, with(0.625f, 0.5f, 1, 128, 110)},    // one sample of sweep from the border
        {kChannelMask, with(1.125f, 1.0f, 1, 128, 110)},    // likewise from the border of eight
        {kChannelMask, with(0.25f, 0.75f, 2, 128, 30)},     // short and swept
        {kChannelMask, with(10, 12, 128, 128, 90)},         // the fastest, deepest sweep
        {kChannelMask, with(40, 44, 45, 40, 80)},           // a chorus
        {kChannelMask, with(128, 128, 128, 128, 120)},      // the longest nominal reach
        {kChannelMask, with(255, 200, 255, 90, 120)},       // raw bytes: delays past the line
        {kChannelMask, with(255, 256, 0, 0, 100)},          // the right read one slot past a line back
        {kGlobalMask, with(0.125f, 0.0625f, 1, 128, 100)},  // global lines, short delays
        {kGlobalMask, with(62, 66, 0, 0, 80)},              // song A's echo
    };
    std::vector<float> input(3000);
    uint32_t seed = 5;
    for (float& x : input) {
        seed = seed * 1664525u + 1013904223u;
        x = float(int32_t(seed)) * 0x1p-31f;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " times " << c.s.leftTime << ", " << c.s.rightTime
                                        << " depth " << c.s.depth);
        for (const auto& [globalForm, simd] :
             {std::pair{false, SimdSet::kBaseline}, std::pair{true, SimdSet::kBaseline},
              std::pair{false, processorSimdSet()}, std::pair{true, processorSimdSet()}}) {
            ModDelay one = makeDelay(c.mask, c.s), many = makeDelay(c.mask, c.s);
            // Start near the end of the line so that groups meet the wrap.
            one.writePos = many.writePos = c.mask - 37;
            std::vector<float> a(2 * input.size()), b;
            for (size_t i = 0; i < input.size(); ++i) a[2 * i] = a[2 * i + 1] = 0.5f * input[i];
            b = a;
            // Lines full of noise: every read, however far back, has content.
            // Both renders share the line arrays, so each starts from a copy.
            const size_t length = size_t(c.mask) + 1;
            for (size_t k = 0; k < length; ++k) {
                gLeft[k] = input[k % input.size()];
                gRight[k] = input[(k + 1000) % input.size()];
            }
            const std::vector<float> left(gLeft, gLeft + length), right(gRight, gRight + length);
            for (size_t i = 0; i < input.size(); ++i) {
                if (globalForm) modDelayRenderAdd(one, &input[i], &a[2 * i], 1);
                else modDelayRenderInPlace(one, &a[2 * i], 1);
            }
            const std::vector<float> leftAfter(gLeft, gLeft + length), rightAfter(gRight, gRight + length);
            std::copy(left.begin(), left.end(), gLeft);
            std::copy(right.begin(), right.end(), gRight);
            size_t i = 0;
            for (int block = 1; i < input.size(); block = block % 37 + 3) {
                const int n = int(std::min(size_t(block), input.size() - i));
                if (globalForm) modDelayRenderAdd(many, &input[i], &b[2 * i], n, simd);
                else modDelayRenderInPlace(many, &b[2 * i], n, simd);
                i += size_t(n);
            }
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                << "global " << globalForm << " SIMD set " << int(simd);
            EXPECT_EQ(std::memcmp(leftAfter.data(), gLeft, length * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(rightAfter.data(), gRight, length * sizeof(float)), 0);
            EXPECT_EQ(one.writePos, many.writePos);
            EXPECT_EQ(one.lfoPhase, many.lfoPhase);
        }
    }
}
