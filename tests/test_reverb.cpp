#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "synth/effects/reverb.h"
#include "synth/engine/rate_constants.h"

using namespace playtune;

namespace {

constexpr int kFrame = 128;  // the engine's internal frame at 44100 Hz
constexpr int kRate = 44100;
constexpr float kBaseGain[6] = {0.966384590f, 0.958186388f, 0.953783929f, 0.950933158f, 0.994260073f, 0.998044729f};

struct Settings {
    float time, damping, lowCut, input;
};

class ReverbTest : public testing::Test {
protected:
    void SetUp() override { reverbInit(r); }

    void set(const Settings& s, const RateConstants& rate = kRate44100) {
        reverbSet(r, s.time, s.damping, s.lowCut, s.input, rate);
    }

    // Renders the send in internal frames; returns the stereo output.
    std::vector<float> render(const std::vector<float>& send) {
        std::vector<float> out(2 * send.size(), 0.0f);
        const int n = int(send.size());
        for (int i = 0; i < n; i += kFrame)
            reverbRender(r, send.data() + i, out.data() + 2 * i, std::min(kFrame, n - i));
        return out;
    }

    static std::vector<float> impulse(int frames) {
        std::vector<float> send(size_t(frames), 0.0f);
        send[0] = 1.0f;
        return send;
    }

    // Noise for a little longer than the longest comb, then silence: every
    // line is filled before the input stops.
    static std::vector<float> burst(int frames) {
        std::vector<float> send(size_t(frames), 0.0f);
        uint32_t seed = 7;
        for (int i = 0; i < 2000 && i < frames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            send[size_t(i)] = float(int32_t(seed)) * 0x1p-31f;
        }
        return send;
    }

    bool stateIsZero() const {
        const bool lines = std::all_of(r.lines, r.lines + kReverbLineTotal, [](float v) { return v == 0.0f; });
        const bool combs = std::all_of(r.combState, r.combState + 8, [](float v) { return v == 0.0f; });
        return lines && combs && r.highPassLeft == 0.0f && r.highPassRight == 0.0f;
    }
    bool positionsAreZero() const {
        return std::all_of(r.pos, r.pos + 12, [](int32_t p) { return p == 0; });
    }

    static Reverb r;  // 56 KB of lines: keep it off the stack
};

Reverb ReverbTest::r;

double rms(const std::vector<float>& stereo, int from, int to, int side) {
    double sum = 0;
    for (int i = from; i < to; ++i) sum += double(stereo[2 * i + side]) * stereo[2 * i + side];
    return std::sqrt(sum / (to - from));
}

}  // namespace

TEST_F(ReverbTest, SetDerivesGainsAndCoefficientsFromTheBytes) {
    // Time 63 gives t = 1: the base gains themselves.
    set({63, 128, 0, 128});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.gain[i], kBaseGain[i]) << i;
    EXPECT_EQ(r.damping, 1.0f);
    EXPECT_EQ(r.highPass, 0.0f);
    EXPECT_EQ(r.inputGain, 1.0f);

    // Song A's block: t = (64/43)^2, damping 0.875, high-pass 1/256, input 63/128.
    set({42, 112, 32, 63});
    const double t = std::pow(64.0 / 43.0, 2.0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.gain[i], std::pow(double(kBaseGain[i]), t), 2e-7) << i;
    EXPECT_EQ(r.damping, 0.875f);
    EXPECT_EQ(r.highPass, 0.00390625f);
    EXPECT_EQ(r.inputGain, 0.4921875f);

    // Time 0 gives t = 4096: the combs keep practically nothing.
    set({0, 0, 64, 0});
    for (int i = 0; i < 4; ++i) EXPECT_LT(r.gain[i], 1e-30f) << i;
    for (int i = 4; i < 6; ++i) {
        const double expected = std::pow(double(kBaseGain[i]), 4096.0);
        EXPECT_NEAR(r.gain[i], expected, 1e-5 * expected) << i;
    }
    EXPECT_EQ(r.damping, 0.0f);
    EXPECT_EQ(r.highPass, 0.0625f);  // (1/2)^4
}

TEST_F(ReverbTest, CoefficientsAreLimitedToOne) {
    struct Case {
        float rateScale, damping, lowCut;
        float expectDamping, expectHighPass;
    };
    const Case cases[] = {
        {1.0f, 255, 255, 1.0f, 1.0f},  // raw global bytes
        {2.0f, 128, 128, 1.0f, 1.0f},  // 22050 Hz
        {2.0f, 32, 64, 0.5f, 0.125f},  // 22050 Hz, below the limit
        {0.5f, 128, 128, 0.5f, 0.5f},  // 88200 Hz
    };
    for (const Case& c : cases) {
        RateConstants rate;
        rate.rateScale = c.rateScale;
        set({63, c.damping, c.lowCut, 64}, rate);
        EXPECT_EQ(r.damping, c.expectDamping) << c.rateScale << " " << c.damping;
        EXPECT_EQ(r.highPass, c.expectHighPass) << c.rateScale << " " << c.lowCut;
    }
    // With every byte at 255 the tail still stays finite.
    set({255, 255, 255, 255});
    std::vector<float> send(44100);
    for (size_t i = 0; i < send.size(); ++i) send[i] = (i / 50) % 2 ? 1.0f : -1.0f;
    const std::vector<float> out = render(send);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(ReverbTest, CoefficientLimitsNeverTouchNominalBytesAt44100) {
    // At 44100 Hz every byte 0..128 keeps its formula: p/128 for the damping and
    // (p/128)^4 for the high-pass (exact in double, rounded once; p^4 < 2^53).
    for (int p = 0; p <= 128; ++p) {
        set({63, float(p), float(p), 64});
        ASSERT_EQ(r.damping, float(p) / 128.0f) << p;
        const double q = p / 128.0;
        ASSERT_EQ(r.highPass, float(q * q * q * q)) << p;
    }
}

TEST_F(ReverbTest, ImpulseIsSilentUntilTheFirstCombEchoes) {
    // The combs see +x, -x, +x, -x through identical low-passes: their sum is
    // exactly 0 until the shortest comb of a side returns its first echo.
    const Settings cases[] = {{63, 128, 0, 128}, {42, 112, 32, 63}, {0, 5, 100, 128}, {127, 64, 0, 20}};
    for (const Settings& s : cases) {
        SCOPED_TRACE(testing::Message() << s.time << " " << s.damping);
        reverbInit(r);
        set(s);
        const std::vector<float> out = render(impulse(1400));
        for (int i = 0; i < 1309; ++i) ASSERT_EQ(out[2 * i], 0.0f) << i;
        for (int i = 0; i < 1327; ++i) ASSERT_EQ(out[2 * i + 1], 0.0f) << i;
    }
}

TEST_F(ReverbTest, FirstEchoPassesCombGainAndBothAllPasses) {
    set({63, 128, 0, 128});  // t = 1, no damping, no output high-pass, input 1
    const std::vector<float> out = render(impulse(1400));
    // Comb 1 (comb 5) returns x * gain 0; each all-pass, its line still empty,
    // passes -a times its input.
    const float expected = kBaseGain[5] * (kBaseGain[4] * kBaseGain[0]);
    EXPECT_EQ(out[2 * 1309], expected);
    EXPECT_EQ(out[2 * 1327 + 1], expected);
    EXPECT_NEAR(expected, 0.959f, 0.0005f);
}

TEST_F(ReverbTest, TailStaysFiniteAndDecaysAtTheSetTime) {
    set({42, 112, 32, 63});  // song A: about 2.7 s to -60 dB
    const std::vector<float> out = render(burst(5 * kRate));
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    for (int side = 0; side < 2; ++side) {
        double previous = rms(out, kRate / 4, kRate / 2, side);
        EXPECT_GT(previous, 0.0);
        for (int w = 1; w < 10; ++w) {
            const double level = rms(out, w * kRate / 2, (w + 1) * kRate / 2, side);
            EXPECT_LT(level, previous) << "side " << side << " window " << w;
            previous = level;
        }
        // 2.7 s per 60 dB: from 0.5 s to 2.7 s later the level falls by 60 dB (+-10).
        const double early = rms(out, kRate / 2, kRate, side);
        const double late = rms(out, int(3.2 * kRate), int(3.7 * kRate), side);
        const double drop = 20 * std::log10(early / late);
        EXPECT_NEAR(drop, 60.0, 10.0) << "side " << side;
    }
}

TEST_F(ReverbTest, DampingDarkensTheTail) {
    // Share of the tail's energy in its first difference: high frequencies.
    auto brightness = [&](float damping) {
        reverbInit(r);
        set({63, damping, 0, 128});
        const std::vector<float> out = render(burst(kRate));
        double diff = 0, all = 0;
        for (int i = 3000; i < kRate; ++i) {
            const double d = double(out[2 * i]) - out[2 * i - 2];
            diff += d * d;
            all += double(out[2 * i]) * out[2 * i];
        }
        EXPECT_GT(all, 0.0);
        return diff / all;
    };
    const double open = brightness(128), half = brightness(64), dark = brightness(16);
    EXPECT_GT(open, 2.0 * half);
    EXPECT_GT(half, 2.0 * dark);
}

TEST_F(ReverbTest, NothingEntersWithZeroInputOrZeroDamping) {
    std::vector<float> send(8000);
    for (size_t i = 0; i < send.size(); ++i) send[i] = std::sin(float(i) * 0.05f);
    const Settings cases[] = {{63, 0, 0, 128},   // damping 0: the comb states never move
                              {63, 128, 0, 0}};  // input 0
    for (const Settings& s : cases) {
        reverbInit(r);
        set(s);
        const std::vector<float> out = render(send);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    }
}

TEST_F(ReverbTest, OutputHighPassRemovesDc) {
    set({15, 128, 0, 128});  // t = 16: settles within a second
    // DC gain of a side: sum of sign / (1 - gain) over the combs; the all-passes pass DC.
    double dcGain = 0;
    for (int i = 0; i < 4; ++i) dcGain += (i % 2 ? -1.0 : 1.0) / (1.0 - r.gain[i]);
    auto tailMean = [&](float lowCut) {
        reverbInit(r);
        set({15, 128, lowCut, 128});
        const std::vector<float> out = render(std::vector<float>(3 * kRate, 0.1f));
        double sum = 0;
        for (int i = 3 * kRate - 4410; i < 3 * kRate; ++i) sum += out[2 * i] + out[2 * i + 1];
        return sum / (2 * 4410);
    };
    const double open = tailMean(0);
    EXPECT_NEAR(open, 0.1 * dcGain, 0.02 * 0.1 * dcGain);
    EXPECT_LT(std::fabs(tailMean(32)), 1e-3 * open);  // coefficient 1/256, corner ~27 Hz
}

TEST_F(ReverbTest, SubnormalLineValueResetsTailAndKeepsSettings) {
    set({63, 128, 0, 128});
    const Reverb settings = r;
    std::vector<float> silence(kFrame, 0.0f);

    // 1.2e-38 is normal; times gain 0 (0.966) it lands below 2^-126.
    r.lines[0] = 1.2e-38f;
    render(silence);
    EXPECT_TRUE(stateIsZero());
    EXPECT_TRUE(positionsAreZero());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.gain[i], settings.gain[i]);
    EXPECT_EQ(r.damping, settings.damping);
    EXPECT_EQ(r.inputGain, settings.inputGain);

    // A small but normal tail runs on.
    r.lines[0] = 1.0e-30f;
    render(silence);
    EXPECT_FALSE(stateIsZero());
    EXPECT_EQ(r.pos[0], kFrame);
}

TEST_F(ReverbTest, SubnormalSumInTheMixResetsTail) {
    // Only all-pass 2 (left) holds a value, with gain 0 it passes straight out:
    // the reverb writes 2^-125 into the mix, where it meets the mix's own content.
    constexpr int kAllPass2 = 1309 + 1635 + 1811 + 1926 + 220;
    const float send[1] = {0.0f};
    struct Case {
        float mixBefore;
        bool reset;
    };
    const Case cases[] = {{-0x1.8p-126f, true},  // 2^-125 - 1.5 * 2^-126 = 2^-127
                          {0.0f, false}};
    for (const Case& c : cases) {
        reverbInit(r);
        r.lines[kAllPass2] = 0x1p-125f;
        float mix[2] = {c.mixBefore, 0.0f};
        reverbRender(r, send, mix, 1);
        EXPECT_EQ(mix[0], 0x1p-125f + c.mixBefore);
        EXPECT_EQ(positionsAreZero(), c.reset) << c.mixBefore;
    }
}

TEST_F(ReverbTest, ResetFollowsStoredValuesOnlyNotIntermediateResults) {
    // One sample, damping 1. The reset depends on what the reverb stores (lines,
    // loop and high-pass states, mix sums), not on subnormal intermediates such
    // as a line value times its gain that vanishes in a sum.
    constexpr int kAllPass1 = 1309 + 1635 + 1811 + 1926;
    struct Case {
        const char* what;
        float lowCut;    // 32 gives a high-pass coefficient of 1/256
        int seededLine;  // -1: none
        float seededHighPass;
        float send;
        bool reset;
    };
    const Case cases[] = {
        // 2^-126 x gain 0 is subnormal, but the comb stores 1 + that = 1.
        {"subnormal product, normal store", 0, 0, 0.0f, 1.0f, false},
        // h = 2^-126 - 2^-134 is stored as the left high-pass state; the mix
        // sum 1 - h rounds to 1 and is normal.
        {"high-pass state", 32, -1, 0x1p-126f, 0.0f, true},
        // u = gain 4 x 2^-126 goes back into the all-pass line.
        {"all-pass line", 0, kAllPass1, 0.0f, 0.0f, true},
    };
    for (const Case& c : cases) {
        reverbInit(r);
        set({63, 128, c.lowCut, 128});
        if (c.seededLine >= 0) r.lines[c.seededLine] = 0x1p-126f;
        r.highPassLeft = c.seededHighPass;
        float mix[2] = {1.0f, 1.0f};
        reverbRender(r, &c.send, mix, 1);
        EXPECT_TRUE(std::isnormal(mix[0]) && std::isnormal(mix[1])) << c.what;
        EXPECT_EQ(positionsAreZero(), c.reset) << c.what;
    }
}

TEST_F(ReverbTest, DecayedTailIsDroppedAndANewOneBuildsNormally) {
    set({10, 112, 32, 128});  // about 0.18 s to -60 dB
    const std::vector<float> send = burst(30 * kRate);
    std::vector<float> out(2 * kFrame);
    int frame = 0;
    for (; frame < 30 * kRate / kFrame; ++frame) {
        reverbRender(r, send.data() + frame * kFrame, out.data(), kFrame);
        // A tail that merely faded to zero would leave the positions running.
        if (stateIsZero()) break;
    }
    ASSERT_LT(frame, 30 * kRate / kFrame) << "the tail never reached the subnormal range";
    EXPECT_GT(frame * kFrame, kRate / 2);  // not before the tail has had time to decay
    EXPECT_TRUE(positionsAreZero());

    // New input after the reset: silent for 1309 samples, then the first echo.
    const std::vector<float> again = render(burst(1400));
    for (int i = 0; i < 1309; ++i) ASSERT_EQ(again[2 * i], 0.0f) << i;
    EXPECT_NE(again[2 * 1309], 0.0f);
}

TEST_F(ReverbTest, ClickIntoEmptyLinesIsDroppedWhenItsDampedStateUnderflows) {
    // Between a click and its first echo the combs read empty slots, so with
    // damping below 1 their states shrink by (1 - damping) per sample and turn
    // subnormal within the frame: the reset drops the click's tail. Without
    // damping the state follows the empty line to exactly 0 and nothing resets.
    const std::vector<float> click = impulse(kFrame);
    std::vector<float> out(2 * kFrame, 0.0f);
    set({63, 112, 0, 128});
    reverbRender(r, click.data(), out.data(), kFrame);
    EXPECT_TRUE(stateIsZero());
    EXPECT_TRUE(positionsAreZero());

    reverbInit(r);
    set({63, 128, 0, 128});
    reverbRender(r, click.data(), out.data(), kFrame);
    EXPECT_FALSE(stateIsZero());
    EXPECT_EQ(r.pos[0], kFrame);
}

TEST_F(ReverbTest, SamplesSideBySideGiveTheBitsOfOneSampleAtATime) {
    // One sample per call runs every sample on its own; frames of varied
    // length run groups of samples side by side, starting at every alignment
    // and meeting every line's wrap. A tone and noise build a full tail.
    std::vector<float> send(6000);
    uint32_t seed = 3;
    for (size_t i = 0; i < send.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        send[i] = 0.5f * std::sin(float(i) * 0.02f) + float(int32_t(seed)) * 0x1p-33f;
    }
    const Settings cases[] = {{42, 112, 32, 63}, {63, 128, 0, 128}, {100, 20, 90, 127}};
    for (const Settings& s : cases) {
        SCOPED_TRACE(testing::Message() << s.time << " " << s.damping << " " << s.lowCut);
        reverbInit(r);
        set(s);
        std::vector<float> one(2 * send.size(), 0.25f), many = one;
        for (size_t i = 0; i < send.size(); ++i) reverbRender(r, &send[i], &one[2 * i], 1);
        const Reverb afterOne = r;
        reverbInit(r);
        set(s);
        size_t i = 0;
        for (int block = 1; i < send.size(); block = block % 131 + 7) {
            const int n = int(std::min(size_t(block), send.size() - i));
            reverbRender(r, &send[i], &many[2 * i], n);
            i += size_t(n);
        }
        ASSERT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&afterOne, &r, sizeof r), 0);
    }
}

TEST_F(ReverbTest, EveryStoredValueOfEveryCombAndSampleIsTestedForUnderflow) {
    // Eight samples of silence: two groups of four side by side, or one at a
    // time when rendered as eight calls. Exactly one stored value turns
    // subnormal, at sample `at`: a comb's loop state, an all-pass's stored
    // value, or a mix sum. Seeds of 1 elsewhere keep every other stored
    // value normal, so only the test of that one value can find it.
    constexpr float kSmall = 0x1p-126f;  // times any gain below 1: subnormal
    constexpr int kSamples = 8;
    constexpr int kFirstLine[2] = {0, 6};             // a side's comb 1; its all-passes follow its four combs
    enum { kAllPass1 = 4, kAllPass2 = 5, kMix = 6 };  // elements after the combs 0..3
    auto slot = [](int line, int at) { return std::accumulate(kReverbLineLength, kReverbLineLength + line, 0) + at; };
    for (int side = 0; side < 2; ++side) {
        for (int element = 0; element <= kMix; ++element) {
            for (int at = 0; at < kSamples; ++at) {
                for (bool oneAtATime : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "side " << side << " element " << element << " sample " << at
                                                    << (oneAtATime ? " one at a time" : " side by side"));
                    reverbInit(r);
                    set({63, 128, 0, 128});  // damping 1: a comb stores its line value times its gain
                    float mix[2 * kSamples];
                    std::fill(mix, mix + 2 * kSamples, 1.0f);
                    const int first = kFirstLine[side];
                    if (element < kAllPass1) {
                        // The other combs keep the side's sum, and all that follows, normal.
                        for (int j = 0; j < 4; ++j) r.lines[slot(first + j, at)] = j == element ? kSmall : 1.0f;
                    } else if (element == kAllPass1) {
                        // u = a x kSmall; the second all-pass, fed 1 from its line, stays normal.
                        r.lines[slot(first + kAllPass1, at)] = kSmall;
                        r.lines[slot(first + kAllPass2, at)] = 1.0f;
                    } else if (element == kAllPass2) {
                        // u = a x kSmall; the mix sum 1 + (kSmall - a x u) is 1.
                        r.lines[slot(first + kAllPass2, at)] = kSmall;
                    } else {
                        // All-pass 2 with gain 0 passes its line value out: 2^-125
                        // into a mix of -1.5 x 2^-126 gives 2^-127.
                        r.gain[5] = 0.0f;
                        r.lines[slot(first + kAllPass2, at)] = 0x1p-125f;
                        mix[2 * at + side] = -0x1.8p-126f;
                    }
                    const float send[kSamples] = {};
                    if (oneAtATime) {
                        // The reset comes at the end of the call that stored the value.
                        for (int i = 0; i <= at; ++i) reverbRender(r, send + i, mix + 2 * i, 1);
                    } else {
                        reverbRender(r, send, mix, kSamples);
                    }
                    EXPECT_TRUE(stateIsZero() && positionsAreZero());
                }
            }
        }
    }
}
