/*
 * Tests for the filter in synth/voice/filter.h, which keeps low and band states between calls.
 * filterSet maps mode, cutoff and resonance to mode, freq and damping and leaves the states alone;
 * filterInit clears the states and resets the stride to 4 but keeps the settings. filterRender
 * runs two passes of the recurrence per sample and writes the output chosen by the mode. The
 * helpers below always call filterInit before filterSet at 44100 and render whole vectors in one
 * call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "synth/voice/filter.h"

using namespace playtune;

namespace {

// Init first: it zeroes low and band and sets stride 4, and filterSet does not touch them.
SvFilter makeFilter(float mode, float cutoff, float resonance) {
    SvFilter f{};
    filterInit(f);
    filterSet(f, mode, cutoff, resonance, kRate44100);
    return f;
}

// The filter is taken by reference, so its states carry into the next call on the same filter.
std::vector<float> render(SvFilter& f, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    filterRender(f, in.data(), out.data(), int(in.size()));
    return out;
}

// Test signal: two unrelated sines and a step, amplitude around 1.
std::vector<float> mixedSignal(int n) {
    std::vector<float> s(n);
    for (int i = 0; i < n; ++i)
        s[i] = float(0.6 * std::sin(0.031 * i) + 0.3 * std::sin(0.77 * i) + (i > n / 2 ? 0.2 : 0.0));
    return s;
}

// Sine at the filter's centre: two passes at twice the rate put the centre
// where f = 2 sin(pi fc / (2 fs)).
std::vector<float> centreSine(float f, int n) {
    // Inverting f = 2 sin(w / 4): for f = 0.03125, w = 4 asin(0.015625), about 0.0625 rad, roughly
    // 100 samples per cycle.
    double w = 4.0 * std::asin(double(f) / 2.0);  // radians per sample
    std::vector<float> s(n);
    for (int i = 0; i < n; ++i) s[i] = float(std::sin(w * i));
    return s;
}

float peakAbs(const std::vector<float>& v, int from, int to) {
    float m = 0.0f;
    // Starts from 0, so an empty range gives 0.
    for (int i = from; i < to; ++i) m = std::max(m, std::fabs(v[i]));
    return m;
}

}  // namespace

TEST(FilterSet, CutoffAndResonanceConversions) {
    struct Case {
        float cutoff, freq;
    };
    // freq = 2^(10 (cutoff - 128) / 128): cutoff 64 gives 2^-5 = 0.03125, and 32 gives 2^-7.5 =
    // 0.0055243.
    const Case cases[] = {{0.0f, 0.0009765625f}, {64.0f, 0.03125f}, {128.0f, 1.0f}};
    for (const Case& c : cases) EXPECT_EQ(makeFilter(1, c.cutoff, 0).freq, c.freq) << c.cutoff;
    EXPECT_NEAR(makeFilter(1, 32, 0).freq, 0.0055243f, 1e-7f);
    EXPECT_NEAR(makeFilter(1, 96, 0).freq, 0.17678f, 1e-5f);
    EXPECT_NEAR(makeFilter(1, 127, 0).freq, 0.94729f, 1e-5f);
    // damping = 1 - resonance / 128: 64 gives 0.5, 128 gives 0.
    EXPECT_EQ(makeFilter(1, 64, 0).damping, 1.0f);
    EXPECT_EQ(makeFilter(1, 64, 64).damping, 0.5f);
    EXPECT_EQ(makeFilter(1, 64, 128).damping, 0.0f);
    EXPECT_EQ(makeFilter(2.5f, 64, 0).mode, 2);  // ties to even
    EXPECT_EQ(makeFilter(3.5f, 64, 0).mode, 4);
}

TEST(FilterSet, KeepsStatesAndInitKeepsSettings) {
    SvFilter f = makeFilter(1, 64, 0);
    std::vector<float> in(50, 1.0f);
    render(f, in);
    const float low = f.low, band = f.band;
    ASSERT_NE(low, 0.0f);
    // After 50 samples of DC the states are non-zero, so this shows that filterSet keeps them.
    filterSet(f, 3, 100, 90, kRate44100);  // mode change mid-note keeps the memory
    EXPECT_EQ(f.low, low);
    EXPECT_EQ(f.band, band);
    // A non-default stride shows that filterInit restores 4.
    f.stride = 8;
    filterInit(f);
    EXPECT_EQ(f.low, 0.0f);
    EXPECT_EQ(f.band, 0.0f);
    EXPECT_EQ(f.stride, 4);
    EXPECT_EQ(f.mode, 3);
    EXPECT_EQ(f.damping, 1.0f - 90.0f / 128.0f);
}

// Every output against the two-pass recurrence evaluated in double.
TEST(FilterRender, AllModesFollowTheDoublePassRecurrence) {
    const std::vector<float> in = mixedSignal(3000);
    for (int mode = 1; mode <= 5; ++mode) {
        for (float res : {0.0f, 64.0f, 120.0f}) {
            SvFilter f = makeFilter(float(mode), 80, res);
            const std::vector<float> out = render(f, in);
            // Read freq and damping back from the filter, so the reference uses the exact
            // converted values.
            double low = 0, band = 0, q = f.damping, fr = f.freq;
            for (size_t i = 0; i < in.size(); ++i) {
                double high = 0;
                for (int pass = 0; pass < 2; ++pass) {
                    low += fr * band;
                    high = in[i] - q * band - low;
                    band += fr * high;
                }
                // Indexed by mode: 1 low, 2 band, 3 high, 4 high + low, 5 high + band + low.
                const double expect[] = {0, low, band, high, high + low, high + band + low};
                ASSERT_NEAR(out[i], expect[mode], 2e-4) << "mode " << mode << " res " << res << " i " << i;
            }
        }
    }
}

TEST(FilterRender, DcResponsesOfEachMode) {
    struct Case {
        int mode;
        float dc;
    };
    // Low-pass, notch and peak pass DC; band-pass and high-pass block it.
    const Case cases[] = {{1, 1.0f}, {2, 0.0f}, {3, 0.0f}, {4, 1.0f}, {5, 1.0f}};
    // 20000 samples of 1.0 let each mode settle before the last sample is checked.
    const std::vector<float> in(20000, 1.0f);
    for (const Case& c : cases) {
        SvFilter f = makeFilter(float(c.mode), 64, 32);
        const std::vector<float> out = render(f, in);
        EXPECT_NEAR(out.back(), c.dc, 1e-4f) << "mode " << c.mode;
    }
}

TEST(FilterRender, CentreFrequencyBandGainAndNotchNull) {
    const int n = 20000;
    // 0.03125 is the freq for cutoff 64, so this sine sits at the centre; the band gain there is 1
    // / q, 1 at resonance 0 and 2 at 64.
    const std::vector<float> in = centreSine(0.03125f, n);
    for (float res : {0.0f, 64.0f}) {
        SvFilter bp = makeFilter(2, 64, res);
        SvFilter notch = makeFilter(4, 64, res);
        const float q = bp.damping;
        // Only the last 2000 samples are measured, after the start-up transient.
        EXPECT_NEAR(peakAbs(render(bp, in), n - 2000, n), 1.0f / q, 0.03f / q) << res;
        EXPECT_LT(peakAbs(render(notch, in), n - 2000, n), 0.03f) << res;
    }
    // Alternating samples (the top of the band) pass the high-pass, not the low-pass.
    std::vector<float> nyquist(4000);
    for (int i = 0; i < 4000; ++i) nyquist[i] = (i & 1) ? -1.0f : 1.0f;
    SvFilter lp = makeFilter(1, 64, 0), hp = makeFilter(3, 64, 0);
    EXPECT_LT(peakAbs(render(lp, nyquist), 3000, 4000), 0.01f);
    EXPECT_GT(peakAbs(render(hp, nyquist), 3000, 4000), 0.95f);
}

TEST(FilterRender, NotchEqualsInputMinusDampedFirstPassBand) {
    const std::vector<float> in = mixedSignal(500);
    SvFilter notch = makeFilter(4, 90, 40);
    // Copying the filter copies its states, so probe walks the same path as notch.
    SvFilter probe = notch;  // same state, walked one sample at a time
    for (size_t i = 0; i < in.size(); ++i) {
        // First pass's band, computed from the probe's state before the sample.
        const float low1 = probe.low + probe.freq * probe.band;
        const float band1 = probe.band + probe.freq * ((in[i] - probe.damping * probe.band) - low1);
        float y;
        filterRender(notch, &in[i], &y, 1);
        float ignored;
        filterRender(probe, &in[i], &ignored, 1);
        // In the second pass high + low = x - q * band1 - low2 + low2, so the notch output depends
        // only on the first pass's band.
        ASSERT_NEAR(y, in[i] - notch.damping * band1, 1e-6f) << i;
    }
}

TEST(FilterRender, UndampedFilterRingsWithoutDecay) {
    const int n = 44100;
    std::vector<float> in(n, 0.0f);
    in[0] = 1.0f;
    // Resonance 128 makes damping 0, so nothing takes energy out of the loop.
    SvFilter f = makeFilter(2, 64, 128);
    const std::vector<float> out = render(f, in);
    const float early = peakAbs(out, 0, 1000);
    const float late = peakAbs(out, n - 1000, n);
    ASSERT_GT(early, 0.05f);  // the impulse excites about 2f in the band state
    // Over 44100 samples the ring must stay within 2% of its early peak.
    EXPECT_GT(late, early * 0.98f);
    EXPECT_LT(late, early * 1.02f);
}

TEST(FilterRender, ModeUsesLowThreeBits) {
    const std::vector<float> in = mixedSignal(300);
    for (int mode = 1; mode <= 5; ++mode) {
        // mode + 8 differs only above the low three bits, so it must render the same.
        SvFilter a = makeFilter(float(mode), 70, 50), b = makeFilter(float(mode + 8), 70, 50);
        EXPECT_EQ(render(a, in), render(b, in)) << mode;
    }
    // Low three bits 0, 6 or 7 all act as a bypass.
    for (int mode : {0, 6, 7, 8, 14, 15}) {
        SvFilter f = makeFilter(float(mode), 70, 50);
        EXPECT_EQ(render(f, in), in) << mode;
    }
}

TEST(FilterRender, BypassInPlaceAndAsCopyKeepsState) {
    SvFilter f = makeFilter(1, 64, 0);
    std::vector<float> warm(64, 0.5f);
    render(f, warm);  // give the states something to lose
    const float low = f.low, band = f.band;
    // Mode 0 bypasses; the warm states must survive it.
    filterSet(f, 0, 64, 0, kRate44100);

    std::vector<float> buf = mixedSignal(128);
    const std::vector<float> orig = buf;
    // In place, the bypass leaves the buffer as it was.
    filterRender(f, buf.data(), buf.data(), 128);
    EXPECT_EQ(buf, orig);

    std::vector<float> copy(130, -7.0f);
    filterRender(f, orig.data(), copy.data(), 128);
    EXPECT_TRUE(std::equal(orig.begin(), orig.end(), copy.begin()));
    EXPECT_EQ(copy[128], -7.0f);  // nothing past n
    // The bypass copies without running the recurrence, so the states stay as they were.
    EXPECT_EQ(f.low, low);
    EXPECT_EQ(f.band, band);
}

TEST(FilterRender, StrideEightTouchesOnlyOneSide) {
    const int n = 256;
    const std::vector<float> left = mixedSignal(n);
    std::vector<float> stereo(2 * n + 2, 0.0f);
    // Left samples sit at even indices; the odd ones are a marker ramp that must stay untouched.
    for (int i = 0; i < n; ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = 1000.0f + float(i);  // the other side: must stay
    }
    stereo[2 * n] = stereo[2 * n + 1] = -9.0f;  // guard past the run

    for (int mode : {1, 5}) {
        SvFilter mono = makeFilter(float(mode), 75, 60);
        const std::vector<float> expect = render(mono, left);

        std::vector<float> buf = stereo;
        SvFilter side = makeFilter(float(mode), 75, 60);
        // Stride 4 steps one float and 8 steps two, so only every second float is read and
        // written.
        side.stride = 8;
        filterRender(side, buf.data(), buf.data(), n);  // in place on the left side
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(buf[2 * i], expect[i]) << i;
            ASSERT_EQ(buf[2 * i + 1], 1000.0f + float(i)) << i;
        }
        EXPECT_EQ(buf[2 * n], -9.0f);
        EXPECT_EQ(buf[2 * n + 1], -9.0f);
        // The states must end where the mono run of the same samples ended.
        EXPECT_EQ(side.low, mono.low);
        EXPECT_EQ(side.band, mono.band);

        // The right side, starting one float later.
        buf = stereo;
        SvFilter right = makeFilter(float(mode), 75, 60);
        right.stride = 8;
        // One float further on, the same stride reaches only the odd side, so the even samples
        // keep the left signal.
        filterRender(right, buf.data() + 1, buf.data() + 1, n);
        for (int i = 0; i < n; ++i) ASSERT_EQ(buf[2 * i], left[i]) << i;
    }

    // A bypass copy with stride 8 writes one side only.
    SvFilter by = makeFilter(0, 64, 0);
    by.stride = 8;
    std::vector<float> dst(2 * n, 5.0f);
    // Source and destination differ: the odd entries of dst must stay 5.0.
    filterRender(by, stereo.data(), dst.data(), n);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(dst[2 * i], left[i]);
        ASSERT_EQ(dst[2 * i + 1], 5.0f);
    }
}

TEST(FilterRender, StatesCarryAcrossBlocks) {
    const std::vector<float> in = mixedSignal(256);
    SvFilter whole = makeFilter(3, 70, 30), parts = whole;
    const std::vector<float> expect = render(whole, in);
    std::vector<float> out(256);
    // A split of 100 and 156 samples must match one 256-sample run bit for bit.
    filterRender(parts, in.data(), out.data(), 100);
    filterRender(parts, in.data() + 100, out.data() + 100, 156);
    EXPECT_EQ(out, expect);
}

// Single precision in the stated order: a different grouping (for example
// x - (q * band + low)) drifts by an ulp and the states carry it on.
TEST(FilterRender, EveryOutputIsBitExactInSinglePrecision) {
    const std::vector<float> in = mixedSignal(2000);
    for (int mode = 1; mode <= 5; ++mode) {
        for (float res : {0.0f, 77.0f, 127.0f}) {
            SvFilter f = makeFilter(float(mode), 93.0f, res);
            const std::vector<float> out = render(f, in);
            const float fr = f.freq, q = f.damping;
            float low = 0.0f, band = 0.0f;
            for (size_t i = 0; i < in.size(); ++i) {
                float high = 0.0f;
                for (int pass = 0; pass < 2; ++pass) {
                    // Same grouping as the filter: low, then (x - q * band) - low, then band.
                    low = low + fr * band;
                    high = (in[i] - q * band) - low;
                    band = band + fr * high;
                }
                // The mode 5 sum is grouped as (high + band) + low; another order can round
                // differently.
                const float expect[] = {0.0f, low, band, high, high + low, (high + band) + low};
                ASSERT_EQ(out[i], expect[mode]) << "mode " << mode << " res " << res << " i " << i;
            }
            // The final states must match too, since the next block starts from them.
            EXPECT_EQ(f.low, low);
            EXPECT_EQ(f.band, band);
        }
    }
}
