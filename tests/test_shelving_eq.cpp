#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "synth/effects/shelving_eq.h"
#include "synth/engine/rate_constants.h"

using namespace playtune;

namespace {

ShelfEq makeEq() {
    ShelfEq eq{};
    std::memset(&eq, 0, sizeof eq);  // the engine's clear is the initial state
    return eq;
}

// Feeds n frames of a constant (alternate = false) or of +a, -a, ... and
// returns the last left output magnitude.
float settle(ShelfEq& eq, float a, bool alternate, int n = 44100) {
    std::vector<float> b(2 * size_t(n));
    for (int i = 0; i < n; ++i) b[2 * i] = b[2 * i + 1] = (alternate && (i & 1)) ? -a : a;
    shelfRender(eq, b.data(), n);
    return std::fabs(b[2 * (n - 1)]);
}

}  // namespace

TEST(ShelvingEq, OffPassesBufferBitForBit) {
    for (float p : {0.0f, 0.5f, 0.49f}) {
        ShelfEq eq = makeEq();
        shelfSet(eq, p, kRate44100);
        EXPECT_EQ(eq.enabled, 0) << p;
        std::vector<float> b(2 * 128);
        for (size_t i = 0; i < b.size(); ++i) b[i] = std::sin(float(i) * 0.37f);
        const std::vector<float> in = b;
        shelfRender(eq, b.data(), 128);
        EXPECT_EQ(std::memcmp(b.data(), in.data(), b.size() * sizeof(float)), 0) << p;
        EXPECT_EQ(eq.x1Left, 0.0f);
        EXPECT_EQ(eq.y1Right, 0.0f);
    }
}

TEST(ShelvingEq, CoefficientsAtP64) {
    ShelfEq eq = makeEq();
    shelfSet(eq, 64.0f, kRate44100);
    EXPECT_EQ(eq.enabled, 64);
    EXPECT_NEAR(eq.b0, 1.00528, 5e-6);
    EXPECT_NEAR(eq.b1, -1.97443, 5e-6);
    EXPECT_NEAR(eq.b2, 0.969787, 5e-7);
    EXPECT_NEAR(eq.a1, -1.97459, 5e-6);
    EXPECT_NEAR(eq.a2, 0.974905, 5e-7);
}

// DC settles at A^2 = 4^(p/128), the Nyquist frequency at 1. The poles sit
// close to z = 1, so the single-precision recursion settles a little off the
// exact gain (p = 128 lands near 4.0016, not 4.0): hence the tolerances.
TEST(ShelvingEq, DcGainIsASquaredAndNyquistPasses) {
    for (float p : {1.0f, 32.0f, 64.0f, 100.0f, 128.0f, 255.0f}) {
        ShelfEq eq = makeEq();
        shelfSet(eq, p, kRate44100);
        const double aSquared = std::pow(4.0, p / 128.0);
        ShelfEq dc = eq;
        EXPECT_NEAR(settle(dc, 0.25f, false, 200000) / 0.25, aSquared, 1e-3 * aSquared) << p;
        ShelfEq ny = eq;
        EXPECT_NEAR(settle(ny, 0.25f, true) / 0.25, 1.0, 1e-3) << p;
    }
    ShelfEq eq = makeEq();
    shelfSet(eq, 128.0f, kRate44100);
    EXPECT_NEAR(settle(eq, 1.0f, false, 200000), 4.0016f, 2e-4f);
}

// Well above the corner the boost is gone; well below it is full.
TEST(ShelvingEq, CornerNear150Hz) {
    auto gainAt = [](double hz) {
        ShelfEq eq = makeEq();
        shelfSet(eq, 128.0f, kRate44100);
        const int n = 44100;
        std::vector<float> b(2 * n);
        for (int i = 0; i < n; ++i) b[2 * i] = b[2 * i + 1] = float(std::sin(2 * M_PI * hz * i / 44100.0));
        shelfRender(eq, b.data(), n);
        float peak = 0;
        for (int i = n / 2; i < n; ++i) peak = std::max(peak, std::fabs(b[2 * i]));
        return peak;
    };
    EXPECT_GT(gainAt(20), 3.8f);
    EXPECT_LT(gainAt(5000), 1.02f);
    const float mid = gainAt(150);  // half the boost in dB: about 2
    EXPECT_GT(mid, 1.8f);
    EXPECT_LT(mid, 2.3f);
}

// Each side keeps its own histories: a silent right side stays silent, and
// the left result does not depend on what the right side carries.
TEST(ShelvingEq, SidesAreFilteredIndependently) {
    std::vector<float> a(2 * 256), b(2 * 256);
    for (int i = 0; i < 256; ++i) {
        a[2 * i] = b[2 * i] = std::sin(float(i) * 0.05f);
        a[2 * i + 1] = 0.0f;
        b[2 * i + 1] = (i % 3) ? 0.9f : -0.7f;
    }
    ShelfEq ea = makeEq(), eb = makeEq();
    shelfSet(ea, 90.0f, kRate44100);
    shelfSet(eb, 90.0f, kRate44100);
    shelfRender(ea, a.data(), 256);
    shelfRender(eb, b.data(), 256);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(a[2 * i], b[2 * i]) << i;
        ASSERT_EQ(a[2 * i + 1], 0.0f) << i;
    }
}

// Switching off for two internal frames and on again resumes from the
// histories of the last frame that ran, exactly as if the off frames had not
// happened; the off frames pass bit for bit.
TEST(ShelvingEq, ResumesWithHistoriesAfterBeingOff) {
    std::vector<float> src(2 * 128 * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = std::sin(float(i) * 0.013f) * 0.8f;

    ShelfEq eq = makeEq();
    std::vector<float> run = src;
    for (int f = 0; f < 4; ++f) {
        shelfSet(eq, (f == 1 || f == 2) ? 0.0f : 100.0f, kRate44100);
        shelfRender(eq, run.data() + 2 * 128 * f, 128);
    }
    // Off frames untouched.
    EXPECT_EQ(std::memcmp(run.data() + 256, src.data() + 256, 2 * 256 * sizeof(float)), 0);

    // Reference: frames 0 and 3 rendered back to back.
    ShelfEq ref = makeEq();
    shelfSet(ref, 100.0f, kRate44100);
    std::vector<float> joined(src.begin(), src.begin() + 256);
    joined.insert(joined.end(), src.begin() + 768, src.end());
    shelfRender(ref, joined.data(), 256);
    EXPECT_EQ(std::memcmp(run.data(), joined.data(), 256 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(run.data() + 768, joined.data() + 256, 256 * sizeof(float)), 0);
}

// Off keeps the previous coefficients; switching on recomputes them.
TEST(ShelvingEq, OffKeepsCoefficients) {
    ShelfEq eq = makeEq();
    shelfSet(eq, 64.0f, kRate44100);
    const float b0 = eq.b0, a1 = eq.a1;
    shelfSet(eq, 0.0f, kRate44100);
    EXPECT_EQ(eq.b0, b0);
    EXPECT_EQ(eq.a1, a1);
    shelfSet(eq, 128.0f, kRate44100);
    EXPECT_NE(eq.b0, b0);
}

// The corner follows the sample rate through the shared constants: at 96 kHz
// DC is still boosted by A^2 and a 20 Hz tone almost fully.
TEST(ShelvingEq, UsesSampleRateConstants) {
    ShelfEq eq = makeEq();
    shelfSet(eq, 128.0f, computeRateConstants(96000));
    const double dcGain = (double(eq.b0) + eq.b1 + eq.b2) / (1.0 + eq.a1 + eq.a2);
    EXPECT_NEAR(dcGain, 4.0, 0.02);
    ShelfEq at44 = makeEq();
    shelfSet(at44, 128.0f, kRate44100);
    EXPECT_NE(eq.a1, at44.a1);
    EXPECT_LT(eq.a1, at44.a1);  // closer to -2: the corner is relatively lower
}

// Several equalisers side by side give each exactly what it gives alone,
// samples and histories: boosts from small to raw bytes, off units (whose
// histories must stay), switching on and off between runs, runs of any
// length; groups full and part full.
TEST(ShelvingEq, SideBySideMatchesOneAtATime) {
    const float boosts[] = {64, 0, 128, 1, 255, 0.5f, 100};
    constexpr int kCount = int(std::size(boosts));
    const int runs[] = {128, 1, 280, 300, 37, 128};
    for (SimdSet simd : {SimdSet::kBaseline, processorSimdSet()}) {
        ShelfEq together[kCount], alone[kCount];
        for (int k = 0; k < kCount; ++k) together[k] = alone[k] = makeEq();
        int frame = 0;
        for (int r = 0; r < int(std::size(runs)); ++r) {
            const int n = runs[r];
            ShelfEq* eqs[kCount];
            std::vector<float> a[kCount], b[kCount];
            float* bufs[kCount];
            for (int k = 0; k < kCount; ++k) {
                const float p = (r == 3 && k % 3 == 0) ? 0.0f : boosts[k] + float(r);  // some off for a run
                shelfSet(together[k], p, kRate44100);
                shelfSet(alone[k], p, kRate44100);
                a[k].resize(2 * size_t(n));
                for (int i = 0; i < n; ++i) {
                    const float t = float(frame + i);
                    a[k][2 * size_t(i)] = std::sin(t * (0.003f + 0.011f * float(k)));
                    a[k][2 * size_t(i) + 1] = std::sin(t * (0.05f + 0.002f * float(k))) * 0.7f;
                }
                b[k] = a[k];
                eqs[k] = &together[k];
                bufs[k] = a[k].data();
                shelfRender(alone[k], b[k].data(), n);
            }
            shelfRenderBatch(eqs, bufs, kCount, n, simd);
            frame += n;
            for (int k = 0; k < kCount; ++k) {
                ASSERT_EQ(std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(float)), 0)
                    << "equaliser " << k << " run " << r << " SIMD set " << int(simd);
                ASSERT_EQ(std::memcmp(&together[k], &alone[k], sizeof(ShelfEq)), 0)
                    << "equaliser " << k << " run " << r << " SIMD set " << int(simd);
            }
        }
    }
}
