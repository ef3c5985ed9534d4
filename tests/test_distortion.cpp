#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "synth/voice/distortion.h"
#include "synth/voice/dsp.h"
#include "synth/voice/filter.h"

using namespace playtune;

namespace {

Distortion make(float mode, float drive, float a, float b) {
    Distortion d{};
    distInit(d);
    distSet(d, mode, drive, a, b, kRate44100);
    return d;
}

float mono1(Distortion& d, float x) {
    float y;
    distRenderMono(d, &x, &y, 1);
    return y;
}

std::vector<float> signal(int n, double scale = 1.0) {
    std::vector<float> s(n);
    for (int i = 0; i < n; ++i) s[i] = float(scale * (0.7 * std::sin(0.05 * i) + 0.4 * std::sin(0.9 * i + 1.0)));
    return s;
}

// Reference arithmetic: each step exact in quad precision, rounded once to float.
using Quad = __float128;
float once(Quad q) { return float(q); }
float mulOnce(float a, double c) { return once(Quad(a) * Quad(c)); }
float addOnce(float a, double c) { return once(Quad(a) + Quad(c)); }

float referenceAtan(float y) {
    const float a = std::fabs(y);
    const float a2 = a * a;
    float r;
    if (a >= 1.0f && a < 2.0f) {
        const float num = a * addOnce(mulOnce(a2, -1.0), -0.431597974);
        const float den = addOnce(a2 * addOnce(a2, 0.76443945), 0.05831938);
        r = addOnce(num / den, 1.5707963267948966);
    } else {
        const float num = a * addOnce(mulOnce(a2, 0.43157974), 1.0);
        const float den = addOnce(a2 * addOnce(mulOnce(a2, 0.05831938), 0.76443945), 1.0);
        r = num / den;
    }
    return std::signbit(y) ? -r : r;
}

}  // namespace

TEST(FastAtan, MatchesOnceRoundedEvaluationOfBothForms) {
    for (int i = 0; i <= 40000; ++i) {
        const float y = float(i) * 0.005f;  // 0 .. 200, both forms and the fold
        ASSERT_EQ(std::bit_cast<uint32_t>(fastAtan(y)), std::bit_cast<uint32_t>(referenceAtan(y))) << y;
        ASSERT_EQ(fastAtan(-y), -fastAtan(y)) << y;
    }
    for (float y : {std::nextafter(1.0f, 0.0f), 1.0f, std::nextafter(2.0f, 0.0f), 2.0f, 1.5f, 0.999f})
        EXPECT_EQ(fastAtan(y), referenceAtan(y)) << y;
}

// The overdrive runs several samples side by side; every sample is still the
// curve of its own input, in every SIMD set: groups within one form, groups
// across |y| = 1 and 2, and groups with tiny inputs, whose once-rounded steps
// fall below the float range and take the one-sample form.
TEST(FastAtan, OverdriveSimdGivesEverySampleItsOwnCurve) {
    std::vector<float> in;
    for (int i = -4000; i <= 4000; ++i) in.push_back(float(i) * 0.0007f);  // 0 .. +-2.8 through the drive below
    const float specials[] = {
        0.0f, -0.0f, 1e-20f, -3e-21f, std::numeric_limits<float>::denorm_min(), 0.5f, std::nextafter(1.0f, 0.0f),
        1.0f, 2.0f,  1e30f};
    for (int i = 0; i < 200; ++i) in.insert(in.begin() + i * 37, specials[i % 10]);
    for (int i = 0; i < 64; ++i) in.push_back(1e-20f * float(i + 1));  // whole groups of tiny inputs
    const int n = int(in.size());
    for (SimdSet simd : {SimdSet::kBaseline, processorSimdSet()}) {
        Distortion d = make(kDistOverdrive, 40, 100, 70);
        std::vector<float> out(in.size());
        distRenderMono(d, in.data(), out.data(), n, simd);
        for (int i = 0; i < n; ++i) {
            const float want = fastAtan(in[size_t(i)] * d.drive + d.bias) * d.outGain;
            ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(i)]), std::bit_cast<uint32_t>(want))
                << "input " << in[size_t(i)] << " at " << i << ", SIMD set " << int(simd);
        }
    }
}

// The overdrive's lanes look for rounding ties only where they can be. The
// form for 1 <= |y| < 2 takes one of 2^23 values of a: none brings any of
// its once-rounded sums to a tie. The other form's products lie in the float
// normal range from kAtanNormalFrom up (the lanes flag smaller a^2), where
// the halfway pattern is the only tie; its sum lies above the constant.
TEST(FastAtan, SimdLooksForTiesOnlyWhereTheyCanBe) {
    for (uint32_t m = 0; m < (1u << 23); ++m) {
        const float a = std::bit_cast<float>(0x3F800000u | m), a2 = a * a;
        const float num = a * addRound(-a2, -kAtanNearOneNum);
        const float den = addRound(a2 * addRound(a2, kAtanDenSquare), kAtanDenOne);
        for (double sum : {double(-a2) - kAtanNearOneNum, double(a2) + kAtanDenSquare,
                           double(a2 * addRound(a2, kAtanDenSquare)) + kAtanDenOne, double(num / den) + kAtanHalfPi})
            ASSERT_FALSE(mayBeFloatTie(sum)) << std::hexfloat << a;
    }
    EXPECT_GE(double(kAtanNormalFrom) * std::min(kAtanNum, kAtanDenOne), 0x1p-126);
    EXPECT_LT(std::max(kAtanNum, kAtanDenOne), 1.0);  // nor do they overflow
}

TEST(FastAtan, CurveShapeAndFoldBack) {
    // Below 2 an arctangent; from 2 on it folds back towards zero.
    for (int i = 0; i < 2000; ++i) {
        const float y = float(i) * 0.001f;
        ASSERT_NEAR(fastAtan(y), std::atan(double(y)), 2e-5) << y;
    }
    struct Case {
        float y, value;
    };
    const Case cases[] = {
        {std::nextafter(2.0f, 0.0f), 1.10714f},
        {2.0f, 1.09252f},
        {4.0f, 1.1229f},
        {6.0f, 0.9531f},
        {10.0f, 0.6684f},
        {24.7f, 0.2944f},
        {64.0f, 0.1153f},
        {100.0f, 0.0739f},
    };
    for (const Case& c : cases) EXPECT_NEAR(fastAtan(c.y), c.value, 1e-4f) << c.y;
    float top = 0.0f;
    for (int i = 200; i < 500; ++i) top = std::max(top, fastAtan(float(i) * 0.01f));
    EXPECT_NEAR(top, 1.1626f, 1e-3f);
    EXPECT_TRUE(std::signbit(fastAtan(-0.0f)));
    EXPECT_EQ(fastAtan(0.0f), 0.0f);
}

TEST(DistSet, DriveConversion) {
    struct Case {
        float param, drive;
    };
    const Case cases[] = {{0, 0.25f}, {32, 1.0f}, {64, 4.0f}, {128, 64.0f}};
    for (const Case& c : cases) EXPECT_EQ(make(2, c.param, 0, 64).drive, c.drive) << c.param;
}

TEST(DistSet, RecomputesOnlyTheCurrentModesSettings) {
    Distortion d = make(1, 32, 128, 96);
    const float gain = d.outGain, bias = d.bias;
    distSet(d, 3, 40, 10, 5, kRate44100);  // crusher: overdrive's fields keep their values
    EXPECT_EQ(d.outGain, gain);
    EXPECT_EQ(d.bias, bias);
    const float scale = d.crushScale;
    distSet(d, 2, 32, 64, 64, kRate44100);
    EXPECT_EQ(d.outGain, 0.5f);
    EXPECT_EQ(d.crushScale, scale);
    EXPECT_EQ(d.crushStep, 2561);
}

TEST(Overdrive, UnitDriveFollowsTheArctangentScaledToUnity) {
    Distortion d = make(1, 32, 128, 64);
    EXPECT_EQ(d.outGain, once(Quad(1.0f) / Quad(std::atan(1.0))));
    EXPECT_EQ(d.bias, 0.0f);
    EXPECT_NEAR(mono1(d, 1.0f), 1.0f, 1e-4f);
    EXPECT_NEAR(mono1(d, 0.5f), 0.5903f, 1e-4f);
    EXPECT_EQ(mono1(d, -0.5f), -mono1(d, 0.5f));
    // Bias parameter 96: +0.5 after the drive.
    Distortion biased = make(1, 32, 128, 96);
    EXPECT_EQ(biased.bias, 0.5f);
    EXPECT_EQ(mono1(biased, 0.0f), fastAtan(0.5f) * biased.outGain);
}

TEST(Overdrive, HighDriveFoldsLoudSamplesBack) {
    Distortion d = make(1, 128, 128, 64);
    EXPECT_EQ(d.outGain, once(Quad(1.0f) / Quad(std::atan(64.0))));
    const float loud = mono1(d, 1.0f);
    const float soft = mono1(d, 1.0f / 64.0f);
    EXPECT_NEAR(loud, 0.0742f, 1e-4f);
    EXPECT_NEAR(soft, 0.505f, 1e-3f);
    EXPECT_LT(loud, soft);
}

TEST(Clip, PassesWithinUnityAndClipsTheRest) {
    Distortion d = make(2, 32, 128, 64);
    struct Case {
        float in, out;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.5f, 0.5f},   {-0.99f, -0.99f}, {1.0f, 1.0f},
                          {1.5f, 1.0f}, {-7.0f, -1.0f}, {1e30f, 1.0f}};
    for (const Case& c : cases) EXPECT_EQ(mono1(d, c.in), c.out) << c.in;
    // Level 64 halves; bias 96 shifts by +0.5 before the clip; drive 64 is x4.
    Distortion e = make(2, 64, 64, 96);
    EXPECT_EQ(e.bias, 2.0f);  // bias scales with the drive
    EXPECT_EQ(mono1(e, -0.5f), 0.0f);
    EXPECT_EQ(mono1(e, -0.75f), -0.5f);
    EXPECT_EQ(mono1(e, 0.1f), 0.5f);
}

TEST(BitCrusher, QuantisesClampsWrapsAndFlips) {
    struct Case {
        float a, b, in, out;
    };
    const float top = 32767.0f / 32768.0f;
    const Case cases[] = {
        // A = 0, B = 0: plain 16-bit quantisation, clamped at +-32767/32768.
        {0, 0, 0.5f, 0.5f},
        {0, 0, 0.3f, 9830.0f / 32768.0f},
        {0, 0, 1.0f, top},
        {0, 0, -1.5f, -top},
        {0, 0, 1.52587890625e-05f, 0.0f},  // half a step: ties to even
        // A product beyond int32 converts to INT32_MIN and clamps to the bottom.
        {0, 0, 1.0e6f, -top},
        // Coarser steps: A = 1 gives step 257.
        {1, 0, 0.5f, 64.0f * 257.0f / 32768.0f},
        // A = 128: step 32769; i = 69998 wraps the 32-bit product negative.
        {128, 0, 70000.0f, -top},
        // The mask flips bits after the clamp: B = 1 flips bit 9, B = 128 bit 16.
        {0, 1, 0.5f, float(16384 ^ 512) / 32768.0f},
        {0, 128, 0.5f, 2.5f},
        {0, 128, -0.5f, -2.5f},
        {0, 128, 1.0f, 98303.0f / 32768.0f},
    };
    for (const Case& c : cases) {
        Distortion d = make(3, 32, c.a, c.b);
        EXPECT_EQ(mono1(d, c.in), c.out) << "A " << c.a << " B " << c.b << " in " << c.in;
    }
    Distortion d = make(3, 32, 1, 128);
    EXPECT_EQ(d.crushStep, 257);
    EXPECT_EQ(d.crushMask, 65536);
    EXPECT_EQ(d.crushScale, 32768.0f / 257.0f);
}

TEST(Decimator, FullScaleRateHoldsForEver) {
    Distortion d = make(4, 32, 128, 0);
    EXPECT_EQ(d.holdRate, 0u);
    d.heldLeft = 0.25f;
    const std::vector<float> in = signal(1000);
    std::vector<float> out(1000);
    distRenderMono(d, in.data(), out.data(), 1000);
    for (float v : out) ASSERT_EQ(v, 0.25f);
}

TEST(Decimator, TakesASampleOnEachCarryAndOutputsItAtOnce) {
    Distortion d = make(4, 32, 127, 0);
    // 2^32 * 2^(-10/128): a sample on about 94.7% of the samples.
    EXPECT_NEAR(double(d.holdRate), 4294967296.0 * std::exp2(-10.0 / 128.0), 512.0);
    const int n = 10000;
    std::vector<float> in(n), out(n);
    for (int i = 0; i < n; ++i) in[i] = float(i + 1);  // every input distinct
    for (int off = 0; off < n; off += 128)             // carry the phase across calls
        distRenderMono(d, in.data() + off, out.data() + off, std::min(128, n - off));
    int taken = 0;
    for (int i = 0; i < n; ++i) {
        if (out[i] == in[i]) ++taken;
        else ASSERT_EQ(out[i], i ? out[i - 1] : 0.0f) << i;  // otherwise it holds
    }
    // Carries after n steps from phase 0: floor(n * rate / 2^32).
    EXPECT_EQ(taken, int((uint64_t(n) * d.holdRate) >> 32));
    EXPECT_NEAR(taken, 9472, 2);
}

TEST(Decimator, StereoTakesBothSidesOnTheSameFrames) {
    Distortion d = make(4, 32, 64, 0);  // rate 2^-5 of the frame rate
    d.heldRight = -0.5f;                // a held pair that fits the pattern below
    const int n = 280;
    std::vector<float> buf(2 * n);
    for (int i = 0; i < n; ++i) {
        buf[2 * i] = float(i + 1);
        buf[2 * i + 1] = -float(i + 1) - 0.5f;
    }
    std::vector<float> out(2 * n);
    distRenderStereo(d, buf.data(), out.data(), n);
    int taken = 0;
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(out[2 * i + 1], -out[2 * i] - 0.5f) << i;  // both from the same frame
        if (out[2 * i] == buf[2 * i]) ++taken;
    }
    // One shared phase stepped per frame, not per float.
    EXPECT_EQ(taken, int((uint64_t(n) * d.holdRate) >> 32));
    EXPECT_EQ(taken, 8);
    distRenderStereo(d, buf.data(), buf.data(), n);  // in place works the same way
    for (int i = 0; i < n; ++i) ASSERT_EQ(buf[2 * i + 1], -buf[2 * i] - 0.5f) << i;
}

TEST(DistFilterModes, MonoMatchesTheVoiceFilter) {
    const std::vector<float> in = signal(300);
    for (int mode = 5; mode <= 9; ++mode) {
        Distortion d = make(float(mode), 10, 80, 50);
        SvFilter f{};
        filterInit(f);
        filterSet(f, float(mode - 4), 80, 50, kRate44100);
        std::vector<float> expect(300), got = in;
        filterRender(f, in.data(), expect.data(), 300);
        distRenderMono(d, got.data(), got.data(), 300);
        EXPECT_EQ(got, expect) << mode;
    }
}

TEST(DistFilterModes, StereoFiltersEachSideIndependently) {
    const int n = 256;
    const std::vector<float> left = signal(n), right = signal(n, -0.3);
    std::vector<float> buf(2 * n);
    for (int i = 0; i < n; ++i) {
        buf[2 * i] = left[i];
        buf[2 * i + 1] = right[i];
    }
    Distortion d = make(5, 32, 70, 100);
    distRenderStereo(d, buf.data(), buf.data(), n / 2);
    distRenderStereo(d, buf.data() + n, buf.data() + n, n / 2);  // states carry across calls

    SvFilter fl{}, fr{};
    filterInit(fl);
    filterInit(fr);
    filterSet(fl, 1, 70, 100, kRate44100);
    filterSet(fr, 1, 70, 100, kRate44100);
    std::vector<float> el(n), er(n);
    filterRender(fl, left.data(), el.data(), n);
    filterRender(fr, right.data(), er.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(buf[2 * i], el[i]) << i;
        ASSERT_EQ(buf[2 * i + 1], er[i]) << i;
    }
}

TEST(DistRender, OffAndUnknownModesPassThrough) {
    const std::vector<float> in = signal(64);
    for (float mode : {0.0f, 10.0f, 12.0f, 128.0f}) {
        Distortion d = make(mode, 100, 100, 100);
        std::vector<float> out(66, 3.0f);
        distRenderStereo(d, in.data(), out.data(), 32);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin())) << mode;
        EXPECT_EQ(out[64], 3.0f);
        std::vector<float> buf = in;
        distRenderMono(d, buf.data(), buf.data(), 64);
        EXPECT_EQ(buf, in) << mode;
    }
}

TEST(DistRender, ShapingModesTreatStereoAsOneRun) {
    const std::vector<float> in = signal(256, 1.7);
    for (int mode = 1; mode <= 3; ++mode) {
        Distortion d = make(float(mode), 50, 90, 70);
        std::vector<float> mono(256), stereo(256);
        distRenderMono(d, in.data(), mono.data(), 256);
        distRenderStereo(d, in.data(), stereo.data(), 128);
        EXPECT_EQ(mono, stereo) << mode;
    }
}
