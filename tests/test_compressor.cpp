#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "synth/effects/compressor.h"
#include "synth/params/param_table.h"

using namespace playtune;

namespace {

// The nine set inputs by name; defaults: peak independent, make-up off,
// no look-ahead, threshold 0.25 (p4 = 64), ratio 1, instant attack and
// release, unity output (p8 = 64).
struct Settings {
    float mode = 1, stereo = 1, makeUp = 0, lookahead = 0, threshold = 64;
    float ratio = 128, attack = 0, release = 0, output = 64;
};

// Rings (about 110 KB) for the test's compressors, zeros, kept for the whole run.
CompressorRings& newRings() {
    static std::vector<std::unique_ptr<CompressorRings>> pool;
    pool.push_back(std::make_unique<CompressorRings>());
    return *pool.back();
}

// Zeroed like the engine's clear.
std::unique_ptr<Compressor> makeComp() {
    auto c = std::make_unique<Compressor>();
    std::memset(static_cast<void*>(c.get()), 0, sizeof(Compressor));
    compInit(*c, newRings());
    return c;
}

void set(Compressor& c, const Settings& s) {
    float p[CompParam::kCount];
    p[CompParam::kMode] = s.mode;
    p[CompParam::kStereo] = s.stereo;
    p[CompParam::kAutoGain] = s.makeUp;
    p[CompParam::kLookahead] = s.lookahead;
    p[CompParam::kThreshold] = s.threshold;
    p[CompParam::kRatio] = s.ratio;
    p[CompParam::kAttack] = s.attack;
    p[CompParam::kRelease] = s.release;
    p[CompParam::kOutput] = s.output;
    compSet(c, p);
}

std::vector<float> constantFrames(int n, float left, float right) {
    std::vector<float> b(2 * size_t(n));
    for (int i = 0; i < n; ++i) {
        b[2 * i] = left;
        b[2 * i + 1] = right;
    }
    return b;
}

void render(Compressor& c, std::vector<float>& b) { compRender(c, b.data(), int32_t(b.size() / 2)); }

}  // namespace

TEST(CompressorSet, ModeWordFromDetectorAndStereoInputs) {
    struct Case {
        float p0, p1;
        int32_t word;
    };
    const Case cases[] = {
        {0, 0, 5}, {0, 1, 7},     {1, 0, 0}, {1, 1, 2}, {2, 0, 1}, {2, 1, 3},    {3, 0, 0},    {4, 1, 3},
        {5, 0, 4}, {8, 0, 7 - 2}, {9, 0, 0}, {1, 2, 4}, {0, 2, 9}, {0.5f, 0, 5}, {1.5f, 0, 1},
    };
    // p0 = 8 gives (7 AND 5) = 5; p0 = 9 repeats p0 = 1.
    for (const Case& k : cases) {
        auto c = makeComp();
        set(*c, Settings{.mode = k.p0, .stereo = k.p1});
        EXPECT_EQ(c->modeWord, k.word) << "p0=" << k.p0 << " p1=" << k.p1;
    }
}

TEST(CompressorSet, InitGivesPeakIndependentActiveWithZeroGains) {
    auto c = makeComp();
    EXPECT_EQ(c->modeWord, 2);
    EXPECT_EQ(c->lastModeWord, 0);
    EXPECT_EQ(c->gainLeft, 0.0f);
}

TEST(CompressorRender, BypassLeavesBufferAndStateUntouched) {
    auto c = makeComp();
    set(*c, Settings{.mode = 0, .stereo = 0, .lookahead = 10});
    ASSERT_EQ(c->modeWord, 5);
    std::vector<float> b(2 * 300);
    for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(float(i)) * 3.0f;
    const std::vector<float> in = b;
    const int32_t pos = c->lookaheadPos;
    render(*c, b);
    EXPECT_EQ(std::memcmp(b.data(), in.data(), b.size() * sizeof(float)), 0);
    EXPECT_EQ(c->lookaheadPos, pos);
    EXPECT_EQ(c->peakLeft, 0.0f);
}

// Below the threshold (or with ratio 0) the unit is a pure delay of L + 1
// frames; L = nearest(ms * 44.1), clamped to the ring's last slot 5699.
TEST(CompressorRender, LookaheadDelaysByLPlusOneFrames) {
    struct Case {
        float ms;
        int delay;
    };
    const Case cases[] = {{0, 1}, {1, 45}, {10, 442}, {128, 5646}, {129, 5690}, {130, 5700}, {255, 5700}};
    for (const Case& k : cases) {
        auto c = makeComp();
        set(*c, Settings{.lookahead = k.ms, .ratio = 0});
        std::vector<float> b(2 * 6000, 0.0f);
        b[0] = 0.5f;
        b[1] = -0.25f;
        render(*c, b);
        // Threshold 0.25 (s = 4), make-up off: output gain 0.25, net gain 1.
        for (int i = 0; i < 6000; ++i) {
            const bool hit = i == k.delay;
            ASSERT_EQ(b[2 * i], hit ? 0.5f : 0.0f) << "ms=" << k.ms << " frame " << i;
            ASSERT_EQ(b[2 * i + 1], hit ? -0.25f : 0.0f) << "ms=" << k.ms << " frame " << i;
        }
    }
}

// Net gain of the pure delay: 2^((p8-64)/16) with make-up off, that divided
// by the threshold with make-up on.
TEST(CompressorRender, MakeUpSwitchAndOutputGain) {
    struct Case {
        float makeUp, threshold, output;
        double gain;
    };
    const Case cases[] = {
        {0, 64, 64, 1.0},
        {0, 128, 80, 2.0},
        {0, 0, 48, 0.5},
        {1, 64, 64, 4.0},    // 1 / 0.25
        {1, 128, 80, 0.25},  // 2 / 8
        {1, 0, 64, 128.0},   // 1 / (1/128)
        {1, 64, 72, 4.0 * std::sqrt(2.0)},
    };
    for (const Case& k : cases) {
        auto c = makeComp();
        set(*c, Settings{.makeUp = k.makeUp, .threshold = k.threshold, .ratio = 0, .output = k.output});
        auto b = constantFrames(64, 0.001f, -0.002f);
        render(*c, b);
        EXPECT_EQ(b[0], 0.0f);  // one-frame delay, ring starts empty
        EXPECT_NEAR(b[2 * 10], 0.001 * k.gain, 1e-6 * 0.001 * k.gain) << k.makeUp << " " << k.output;
        EXPECT_NEAR(b[2 * 10 + 1], -0.002 * k.gain, 1e-6 * 0.002 * k.gain);
    }
}

// Peak detector, independent sides, instant attack: the gain settles at
// 1 / (1 + (l - 1) r) with l = |x| / threshold, unity below the threshold.
TEST(CompressorRender, GainReductionAtKnownThresholdsAndRatios) {
    struct Case {
        float threshold;
        double theta;
        float ratio;
        float x;
    };
    const Case cases[] = {
        {64, 0.25, 128, 1.0f},     {64, 0.25, 64, 1.0f},
        {64, 0.25, 32, 0.5f},      {64, 0.25, 128, 0.2f},  // below threshold
        {128, 8.0, 128, 32.0f},    {128, 8.0, 64, 12.0f},
        {0, 1.0 / 128, 128, 0.5f}, {0, 1.0 / 128, 96, 0.25f},
    };
    for (const Case& k : cases) {
        auto c = makeComp();
        set(*c, Settings{.threshold = k.threshold, .ratio = k.ratio});
        auto b = constantFrames(16, k.x, -k.x);
        render(*c, b);
        const double level = k.x / k.theta;
        const double r = k.ratio / 128.0;
        const double g = level < 1.0 ? 1.0 : 1.0 / (1.0 + (level - 1.0) * r);
        EXPECT_NEAR(c->gainLeft, g, 2e-6 * g) << k.threshold << " " << k.ratio << " " << k.x;
        EXPECT_NEAR(c->gainRight, g, 2e-6 * g);
        // Make-up off: output = x * g after the one-frame delay.
        EXPECT_NEAR(b[2 * 8], k.x * g, 4e-6 * k.x * g);
        EXPECT_NEAR(b[2 * 8 + 1], -k.x * g, 4e-6 * k.x * g);
    }
}

// Linked peak limiting (r = 1, instant attack): the output magnitude lands on
// the threshold times 2^((p8-64)/16), or on 2^((p8-64)/16) with make-up on.
TEST(CompressorRender, LinkedPeakLimiterHoldsOutputAtThreshold) {
    for (float makeUp : {0.0f, 1.0f}) {
        auto c = makeComp();
        set(*c, Settings{.mode = 1, .stereo = 0, .makeUp = makeUp, .lookahead = 1, .output = 80});
        auto b = constantFrames(200, -3.0f, -3.0f);
        render(*c, b);
        const float expected = makeUp == 0 ? -0.25f * 2.0f : -2.0f;
        for (int i = 45; i < 200; ++i) {
            ASSERT_NEAR(b[2 * i], expected, 1e-6f) << i;
            ASSERT_NEAR(b[2 * i + 1], expected, 1e-6f) << i;
        }
    }
}

// Linked detectors hear the average of the sides: opposite signals cancel.
// Independent detectors hear each side alone.
TEST(CompressorRender, LinkedDetectorsAverageSidesIndependentDoNot) {
    struct Case {
        float mode, stereo;
        bool linked;
    };
    const Case cases[] = {{1, 0, true}, {2, 0, true}, {1, 1, false}, {2, 1, false}};
    for (const Case& k : cases) {
        auto c = makeComp();
        set(*c, Settings{.mode = k.mode, .stereo = k.stereo});
        auto b = constantFrames(8192, 1.0f, -1.0f);
        render(*c, b);
        if (k.linked) {
            EXPECT_EQ(c->gainLeft, 1.0f) << k.mode;
            EXPECT_EQ(c->gainRight, 1.0f) << k.mode;
        } else {
            // Level 4 on each side, ratio 1: gain 1/4.
            EXPECT_NEAR(c->gainLeft, 0.25f, 1e-5f) << k.mode;
            EXPECT_NEAR(c->gainRight, 0.25f, 1e-5f) << k.mode;
        }
    }
    // Linked with one side only: level from (x + 0) / 2 = 0.5, 2 above a 0.25
    // threshold, on both sides alike.
    for (float mode : {1.0f, 2.0f}) {
        auto c = makeComp();
        set(*c, Settings{.mode = mode, .stereo = 0});
        auto b = constantFrames(8192, 1.0f, 0.0f);
        render(*c, b);
        EXPECT_NEAR(c->gainLeft, 0.5f, 1e-5f) << mode;
        EXPECT_EQ(c->gainLeft, c->gainRight) << mode;
    }
}

// The peak follows a rise at once and falls by 0.9998 per sample.
TEST(CompressorRender, PeakDetectorRisesInstantlyAndDecays) {
    auto c = makeComp();
    set(*c, Settings{.mode = 1, .stereo = 1, .ratio = 0});
    auto b = constantFrames(1, 0.75f, 0.5f);
    render(*c, b);
    EXPECT_EQ(c->peakLeft, 0.75f);
    EXPECT_EQ(c->peakRight, 0.5f);
    auto quiet = constantFrames(5000, 0.0f, 0.0f);
    render(*c, quiet);
    // The factor is the single-precision 0.9998; about e^-1 after 5000 samples.
    const double fall = std::pow(0.99980002641677856, 5000);
    EXPECT_NEAR(c->peakLeft, 0.75 * fall, 2e-5 * 0.75);
    EXPECT_NEAR(c->peakRight, 0.5 * fall, 2e-5 * 0.5);
}

// The RMS detector is a moving average over 8192 samples: after a quarter of
// the window a constant input reads half its level, after the whole window
// the full level (the gain shows it: ratio 1, instant attack).
TEST(CompressorRender, RmsDetectorAveragesOver8192Samples) {
    struct Case {
        float stereo;
        float left, right;
        double levelL, levelR;
    };
    // Threshold 0.25 (s = 4).
    const Case cases[] = {
        {0, 2.0f, 2.0f, 8.0, 8.0},   // linked: m = 2
        {0, 3.0f, 1.0f, 8.0, 8.0},   // linked: m = 2
        {1, 2.0f, -1.0f, 8.0, 4.0},  // independent
    };
    for (const Case& k : cases) {
        auto c = makeComp();
        set(*c, Settings{.mode = 2, .stereo = k.stereo});
        auto b = constantFrames(2048, k.left, k.right);
        render(*c, b);
        EXPECT_NEAR(c->gainLeft, 1.0 / (k.levelL / 2), 1e-5) << k.stereo;
        EXPECT_NEAR(c->gainRight, 1.0 / (k.levelR / 2), 1e-5) << k.stereo;
        auto rest = constantFrames(8192 - 2048, k.left, k.right);
        render(*c, rest);
        EXPECT_NEAR(c->gainLeft, 1.0 / k.levelL, 1e-5) << k.stereo;
        EXPECT_NEAR(c->gainRight, 1.0 / k.levelR, 1e-5) << k.stereo;
        // A full window later, still the same: the oldest squares leave as new ones enter.
        auto more = constantFrames(8192, k.left, k.right);
        render(*c, more);
        EXPECT_NEAR(c->gainLeft, 1.0 / k.levelL, 1e-5) << k.stereo;
    }
}

// A loud sample followed by tiny ones that the single-precision sum absorbs:
// when they leave the window the sum falls below zero. The level must treat
// that as silence: gain and output stay finite.
TEST(CompressorRender, NegativeRmsSumCountsAsSilence) {
    for (float stereo : {0.0f, 1.0f}) {
        auto c = makeComp();
        set(*c, Settings{.mode = 2, .stereo = stereo, .ratio = 64, .release = 128});
        auto b = constantFrames(8192, 1e-3f, 1e-3f);
        b[0] = b[1] = 1000.0f;
        render(*c, b);
        for (int i = 0; i < 8192 + 16; ++i) {
            float frame[2] = {0.0f, 0.0f};
            compRender(*c, frame, 1);
            ASSERT_TRUE(std::isfinite(c->gainLeft) && std::isfinite(c->gainRight)) << i;
            ASSERT_TRUE(std::isfinite(frame[0]) && std::isfinite(frame[1])) << i;
        }
        EXPECT_LT(c->rmsSumLeft, 0.0f);  // the drift the square root must survive
    }
}

// A mode word change resets detectors, RMS ring and gains; other setting
// changes take effect without a reset. The look-ahead ring is never cleared.
TEST(CompressorSet, ModeWordChangeResetsOnlyOnChange) {
    auto c = makeComp();
    set(*c, Settings{.mode = 2, .stereo = 1, .lookahead = 1, .release = 64});
    auto b = constantFrames(100, 20.0f, 10.0f);
    render(*c, b);
    ASSERT_LT(c->gainLeft, 0.5f);
    const float gainBefore = c->gainLeft;
    const int32_t posBefore = c->lookaheadPos;

    // Same mode word, higher threshold: no reset, the gain releases at 2^-8
    // from where it stood, since the level is now below the threshold.
    set(*c, Settings{.mode = 2, .stereo = 1, .lookahead = 1, .threshold = 128, .release = 64});
    EXPECT_EQ(c->gainLeft, gainBefore);
    EXPECT_NE(c->rmsSumLeft, 0.0f);
    float one[2] = {0.0f, 0.0f};
    compRender(*c, one, 1);
    EXPECT_FLOAT_EQ(c->gainLeft, gainBefore + (1.0f - gainBefore) / 256.0f);

    // Different mode word: reset.
    set(*c, Settings{.mode = 1, .stereo = 1, .lookahead = 1});
    EXPECT_EQ(c->lastModeWord, 2);
    EXPECT_EQ(c->gainLeft, 1.0f);
    EXPECT_EQ(c->gainRight, 1.0f);
    EXPECT_EQ(c->rmsSumLeft, 0.0f);
    EXPECT_EQ(c->rmsSumRight, 0.0f);
    EXPECT_EQ(c->peakLeft, 0.0f);
    for (float v : c->rings->rms) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(c->lookaheadPos, (posBefore + 1) % 45);
    // Look-ahead ring kept: its old samples (scaled by s = 4) still come out.
    bool kept = false;
    for (auto& f : c->rings->lookahead) kept = kept || f[0] == 80.0f;
    EXPECT_TRUE(kept);

    // Entering bypass and leaving it are changes too.
    c->gainLeft = 0.3f;
    set(*c, Settings{.mode = 0, .stereo = 1});
    EXPECT_EQ(c->gainLeft, 1.0f);
    c->gainLeft = 0.3f;
    set(*c, Settings{.mode = 1, .stereo = 1});
    EXPECT_EQ(c->gainLeft, 1.0f);
}

// Mode word 0 as the first set is no change from the cleared last word: the
// gains start at 0 and rise at the release coefficient (a fade-in).
TEST(CompressorSet, FirstSetWithModeZeroFadesIn) {
    auto c = makeComp();
    set(*c, Settings{.mode = 1, .stereo = 0, .release = 128});
    EXPECT_EQ(c->gainLeft, 0.0f);
    auto b = constantFrames(2, 0.01f, 0.01f);
    render(*c, b);
    EXPECT_EQ(c->gainLeft, std::ldexp(1.0f, -16) + (1.0f - std::ldexp(1.0f, -16)) * std::ldexp(1.0f, -16));

    auto d = makeComp();
    set(*d, Settings{.mode = 1, .stereo = 0, .release = 0});
    auto e = constantFrames(1, 0.01f, 0.01f);
    render(*d, e);
    EXPECT_EQ(d->gainLeft, 1.0f);  // release coefficient 1: at the target in one sample
}

// The attack coefficient sets how fast the gain falls: 2^-12 at p6 = 128.
TEST(CompressorRender, AttackCoefficientSlowsTheFall) {
    auto c = makeComp();
    set(*c, Settings{.attack = 128});
    auto b = constantFrames(1, 1.0f, 1.0f);  // level 4, target 1/4
    render(*c, b);
    EXPECT_FLOAT_EQ(c->gainLeft, 1.0f - 0.75f / 4096.0f);
}

// Long runs are split to fit the shared level buffer; the result must not
// depend on how the caller cuts the run.
TEST(CompressorRender, ResultIndependentOfRunLength) {
    std::vector<float> in(2 * 3000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(float(i) * 0.01f) * (i % 7 == 0 ? 3.0f : 0.7f);
    for (float mode : {1.0f, 2.0f}) {
        for (float stereo : {0.0f, 1.0f}) {
            const Settings s{.mode = mode,
                             .stereo = stereo,
                             .lookahead = 3,
                             .threshold = 40,
                             .ratio = 90,
                             .attack = 30,
                             .release = 60};
            auto whole = makeComp();
            set(*whole, s);
            std::vector<float> a = in;
            render(*whole, a);
            auto pieces = makeComp();
            set(*pieces, s);
            std::vector<float> b = in;
            int pos = 0, step = 1;
            while (pos < 3000) {
                const int n = std::min(step, 3000 - pos);
                compRender(*pieces, b.data() + 2 * pos, n);
                pos += n;
                step = step * 3 + 1;
            }
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << mode << " " << stereo;
        }
    }
}

// Raw bytes up to 255 (master settings are not clamped) must keep the output finite.
TEST(CompressorRender, RawBytesUpTo255StayFinite) {
    for (float v : {129.0f, 200.0f, 255.0f}) {
        auto c = makeComp();
        float p[CompParam::kCount];
        std::fill(std::begin(p), std::end(p), v);
        compSet(*c, p);
        EXPECT_EQ(c->lookahead, std::min(roundf(v * 44.1f), 5699.0f));
        std::vector<float> b(2 * 7000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(float(i) * 0.3f) * 4.0f;
        render(*c, b);
        for (float x : b) ASSERT_TRUE(std::isfinite(x)) << v;
        for (float m : {0.0f, 2.0f}) {
            auto d = makeComp();
            const float q[9] = {m, v, 0, v, v, v, v, v, v};
            compSet(*d, q);
            render(*d, b);
            for (float x : b) ASSERT_TRUE(std::isfinite(x)) << v;
        }
    }
}

// The ring keeps its slots when the look-ahead changes without a mode change:
// frame by frame each frame reads slot k, writes its input there, and k
// wraps after slot L, also when L has just shrunk below k. Below the
// threshold with ratio 0 the unit is exactly that ring (s = 4, output 1/4).
TEST(CompressorRender, LookaheadChangesKeepTheRingsSlots) {
    auto c = makeComp();
    std::vector<float> ring(2 * kCompLookaheadFrames, 0.0f);
    int32_t pos = 0;
    int frame = 0;
    const struct {
        float ms;
        int frames, piece;
    } steps[] = {{0.25f, 100, 7}, {0.05f, 60, 128}, {1.0f, 300, 280}, {0, 50, 3}, {0.2f, 20, 20}, {0.1f, 400, 300}};
    for (const auto& step : steps) {
        set(*c, Settings{.lookahead = step.ms, .ratio = 0});
        const int32_t last = c->lookahead;
        for (int done = 0; done < step.frames; done += step.piece) {
            const int n = std::min(step.piece, step.frames - done);
            std::vector<float> b(2 * size_t(n)), want(b.size());
            for (int i = 0; i < n; ++i, ++frame) {
                b[2 * i] = float(frame % 97) / 512.0f;
                b[2 * i + 1] = -float(frame % 89) / 1024.0f;
                for (int side = 0; side < 2; ++side) {
                    want[2 * i + side] = ring[2 * size_t(pos) + side];
                    ring[2 * size_t(pos) + side] = b[2 * i + side];
                }
                if (++pos > last) pos = 0;
            }
            render(*c, b);
            ASSERT_EQ(b, want) << "L=" << last << " at frame " << frame;
            ASSERT_EQ(c->lookaheadPos, pos);
        }
    }
}

// Several compressors side by side give each exactly what it gives alone,
// samples and state: both detectors, linked and independent sides, bypass,
// make-up, look-aheads shorter and longer than a run, runs of any length,
// with settings changing between runs; groups full and part full.
TEST(CompressorRender, SideBySideMatchesOneAtATime) {
    const Settings settings[] = {
        {.mode = 1, .stereo = 0, .threshold = 40, .ratio = 100, .attack = 10, .release = 70},
        {.mode = 2, .stereo = 0, .lookahead = 3, .threshold = 40, .ratio = 90, .attack = 30, .release = 60},
        {.mode = 0, .stereo = 0, .lookahead = 10},
        {.mode = 1,
         .stereo = 1,
         .lookahead = 1,
         .threshold = 30,
         .ratio = 64,
         .attack = 5,
         .release = 90,
         .output = 70},
        {.mode = 2, .stereo = 1, .makeUp = 1, .lookahead = 128, .threshold = 50, .attack = 50, .release = 20},
        {.mode = 1, .stereo = 1, .lookahead = 0.5f, .threshold = 20, .ratio = 128, .attack = 0, .release = 40},
        {.mode = 2,
         .stereo = 0,
         .makeUp = 1,
         .lookahead = 7,
         .threshold = 60,
         .ratio = 30,
         .attack = 80,
         .release = 100,
         .output = 50},
    };
    constexpr int kCount = int(std::size(settings));
    const int runs[] = {128, 1, 280, 300, 37, 128, 5, 128};
    for (SimdSet simd : {SimdSet::kBaseline, processorSimdSet()}) {
        std::unique_ptr<Compressor> together[kCount], alone[kCount];
        for (int k = 0; k < kCount; ++k) {
            together[k] = makeComp();
            alone[k] = makeComp();
        }
        int frame = 0;
        for (int r = 0; r < int(std::size(runs)); ++r) {
            const int n = runs[r];
            Compressor* comps[kCount];
            std::vector<float> a[kCount], b[kCount];
            float* bufs[kCount];
            for (int k = 0; k < kCount; ++k) {
                Settings s = settings[k];
                if (r >= 4) s.lookahead = s.lookahead * 0.5f;  // shrinks the rings mid-song
                if (r == 6 && k == 1) s.mode = 1;              // a mode change resets one
                set(*together[k], s);
                set(*alone[k], s);
                a[k].resize(2 * size_t(n));
                for (int i = 0; i < n; ++i) {
                    const float t = float(frame + i);
                    const float burst = (frame + i) % 300 < 40 ? 4.0f : 0.3f;
                    a[k][2 * size_t(i)] = std::sin(t * (0.01f + 0.013f * float(k))) * burst;
                    a[k][2 * size_t(i) + 1] = std::sin(t * (0.02f + 0.007f * float(k))) * burst * 0.5f;
                }
                b[k] = a[k];
                comps[k] = together[k].get();
                bufs[k] = a[k].data();
                compRender(*alone[k], b[k].data(), n);
            }
            compRenderBatch(comps, bufs, kCount, n, simd);
            frame += n;
            for (int k = 0; k < kCount; ++k) {
                ASSERT_EQ(std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(float)), 0)
                    << "compressor " << k << " run " << r << " SIMD set " << int(simd);
                Compressor record = *alone[k];
                record.rings = together[k]->rings;  // each has its own: all else alike
                ASSERT_EQ(std::memcmp(together[k].get(), &record, sizeof(Compressor)), 0)
                    << "compressor " << k << " run " << r << " SIMD set " << int(simd);
                ASSERT_EQ(std::memcmp(together[k]->rings, alone[k]->rings, sizeof(CompressorRings)), 0)
                    << "compressor " << k << " run " << r << " SIMD set " << int(simd);
            }
        }
    }
}
