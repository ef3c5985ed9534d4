#include "synth/effects/shelving_eq.h"

#include <cmath>

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"
#include "synth/voice/simd.h"

namespace playtune {

namespace {

constexpr int32_t kShelfPieceFrames = 280;  // frames interleaved at a time

// The direct form I biquad, one side of one equaliser per lane (F float or
// a vector): coefficients and the last two inputs and outputs. Its output
// feeds back, so several sides side by side cost about what one costs alone.
template <class F>
struct Biquad {
    F b0, b1, b2, a1, a2, x1, x2, y1, y2;

    F step(F x) {
        const F y = x * b0 + ((x1 * b1 - y1 * a1) + (x2 * b2 - y2 * a2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

enum { kB0, kB1, kB2, kA1, kA2, kX1, kX2, kY1, kY2, kBiquadValues };

// The biquad values of one side (0 left, 1 right) into v[0 .. 8], lane apart.
void sideValues(const ShelfEq& eq, int side, float* v, int apart) {
    const float values[kBiquadValues] = {eq.b0,
                                         eq.b1,
                                         eq.b2,
                                         eq.a1,
                                         eq.a2,
                                         side == 0 ? eq.x1Left : eq.x1Right,
                                         side == 0 ? eq.x2Left : eq.x2Right,
                                         side == 0 ? eq.y1Left : eq.y1Right,
                                         side == 0 ? eq.y2Left : eq.y2Right};
    for (int k = 0; k < kBiquadValues; ++k) v[k * apart] = values[k];
}

void storeHistories(ShelfEq& eq, int side, float x1, float x2, float y1, float y2) {
    (side == 0 ? eq.x1Left : eq.x1Right) = x1;
    (side == 0 ? eq.x2Left : eq.x2Right) = x2;
    (side == 0 ? eq.y1Left : eq.y1Right) = y1;
    (side == 0 ? eq.y2Left : eq.y2Right) = y2;
}

// One equaliser, its sides one after the other in a single lane.
void filterSides(ShelfEq& eq, float* buf, int32_t n) {
    for (int side = 0; side < 2; ++side) {
        float v[kBiquadValues];
        sideValues(eq, side, v, 1);
        Biquad<float> f{v[kB0], v[kB1], v[kB2], v[kA1], v[kA2], v[kX1], v[kX2], v[kY1], v[kY2]};
        for (int32_t i = 0; i < n; ++i) buf[2 * i + side] = f.step(buf[2 * i + side]);
        storeHistories(eq, side, f.x1, f.x2, f.y1, f.y2);
    }
}

// Up to W/2 equalisers side by side, lanes 2j and 2j + 1 the left and right
// of equaliser j, each in place on its buffer; lanes without one filter
// silence into a spare buffer. Runs of any length go in pieces.
template <int W>
void filterSimd(ShelfEq* const* eqs, float* const* buffers, int count, int32_t n) {
    using F = SimdF<W>;
    float v[kBiquadValues][W] = {};
    for (int j = 0; j < count; ++j) {
        sideValues(*eqs[j], 0, &v[0][2 * j], W);
        sideValues(*eqs[j], 1, &v[0][2 * j + 1], W);
    }
    Biquad<F> f{loadSimd<W>(v[kB0]), loadSimd<W>(v[kB1]), loadSimd<W>(v[kB2]), loadSimd<W>(v[kA1]), loadSimd<W>(v[kA2]),
                loadSimd<W>(v[kX1]), loadSimd<W>(v[kX2]), loadSimd<W>(v[kY1]), loadSimd<W>(v[kY2])};
    float spare[2 * kShelfPieceFrames] = {};
    float interleaved[kShelfPieceFrames * W];
    for (int32_t done = 0; done < n; done += kShelfPieceFrames) {
        const int32_t piece = n - done < kShelfPieceFrames ? n - done : kShelfPieceFrames;
        float* pieces[W / 2];
        for (int j = 0; j < W / 2; ++j) pieces[j] = j < count ? buffers[j] + 2 * done : spare;
        stereoToSimd<W>(pieces, interleaved, piece);
        for (int32_t i = 0; i < piece; ++i) {
            storeSimd<W>(interleaved + i * W, f.step(loadSimd<W>(interleaved + i * W)));
        }
        simdToStereo<W>(interleaved, pieces, piece);
    }
    float h[4][W];
    storeSimd<W>(h[0], f.x1);
    storeSimd<W>(h[1], f.x2);
    storeSimd<W>(h[2], f.y1);
    storeSimd<W>(h[3], f.y2);
    for (int k = 0; k < 2 * count; ++k) storeHistories(*eqs[k / 2], k % 2, h[0][k], h[1][k], h[2][k], h[3][k]);
}

// The enabled ones among count equalisers, W/2 at a time.
template <int W>
void renderSimd(ShelfEq* const* eqs, float* const* buffers, int count, int32_t n) {
    inStereoGroups<W>(
        eqs, buffers, count, [](const ShelfEq& eq) { return eq.enabled != 0; },
        [n](ShelfEq* const* group, float* const* groupBuffers, int m) { filterSimd<W>(group, groupBuffers, m, n); });
}

}  // namespace

void shelfSet(ShelfEq& eq, float p, const RateConstants& rate) {
    eq.enabled = roundToInt(p);
    if (eq.enabled == 0) return;  // old coefficients stay for the next switch-on

    // Shelf amplitude A = 2^(p/128): DC gain A^2. Raw bytes up to 255 keep A
    // below 4 and the section stable; the unit never cuts.
    const float A = pow2(p * (1.0f / 128.0f));
    const float c = rate.shelfCos;
    const float am1 = A - 1.0f;
    const float ap1 = A + 1.0f;
    const float bs = std::sqrt((A * A + 1.0f) - am1 * am1) * rate.shelfSin;  // sqrt(2A) sin w0
    const float a0 = (bs + am1 * c) + ap1;
    const float inv = 1.0f / a0;
    eq.b1 = 2.0f * (am1 - ap1 * c) * A * inv;
    eq.a1 = -2.0f * (ap1 * c + am1) * inv;
    eq.a2 = ((am1 * c + ap1) - bs) * inv;
    const float X = ap1 - am1 * c;
    const float Ainv = A * inv;
    eq.b0 = (X + bs) * Ainv;
    eq.b2 = (X - bs) * Ainv;
}

void shelfRender(ShelfEq& eq, float* buffer, int32_t n) {
    if (eq.enabled == 0) return;
    filterSides(eq, buffer, n);
}

void shelfRenderBatch(ShelfEq* const* eqs, float* const* buffers, int count, int32_t n, SimdSet simd) {
    withSimd<SimdCopy::kFullCodeOnly>(simd, [&]<int W> { renderSimd<W>(eqs, buffers, count, n); });
}

}  // namespace playtune
