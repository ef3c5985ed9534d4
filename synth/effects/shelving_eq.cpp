#include "synth/effects/shelving_eq.h"

#include <cmath>

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"

namespace playtune {

namespace {

// One side of the interleaved buffer through the biquad, histories in place.
void filterSide(const ShelfEq& eq, float* buf, int32_t n, float& x1, float& x2, float& y1,
                float& y2) {
    const float b0 = eq.b0, b1 = eq.b1, b2 = eq.b2, a1 = eq.a1, a2 = eq.a2;
    float px1 = x1, px2 = x2, py1 = y1, py2 = y2;
    for (int32_t i = 0; i < n; ++i) {
        const float x = buf[2 * i];
        const float y = x * b0 + ((px1 * b1 - py1 * a1) + (px2 * b2 - py2 * a2));
        px2 = px1;
        px1 = x;
        py2 = py1;
        py1 = y;
        buf[2 * i] = y;
    }
    x1 = px1;
    x2 = px2;
    y1 = py1;
    y2 = py2;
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
    filterSide(eq, buffer, n, eq.x1Left, eq.x2Left, eq.y1Left, eq.y2Left);
    filterSide(eq, buffer + 1, n, eq.x1Right, eq.x2Right, eq.y1Right, eq.y2Right);
}

}  // namespace playtune
