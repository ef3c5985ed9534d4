// Low-shelf boost at 150 Hz, one direct form I biquad per side: the second
// unit of every channel chain. The zeroed record is its initial state (off).
#pragma once
#include <cstdint>

#include "synth/engine/rate_constants.h"
#include "synth/voice/simd.h"

namespace playtune {

struct ShelfEq {
    int32_t enabled;                         // nearest(p) at the last set; 0 = off
    float a1, a2, b0, b1, b2;                // coefficients already divided by a0
    float x1Left, x1Right, x2Left, x2Right;  // previous input, the one before
    float y1Left, y1Right, y2Left, y2Right;  // previous output, the one before
};

// p: boost parameter, 0..128 nominal (0 dB .. +12.04 dB below 150 Hz); a value
// that converts to 0 switches the unit off and keeps the old coefficients.
void shelfSet(ShelfEq& eq, float p, const RateConstants& rate);
// n interleaved stereo frames, processed in place; an off unit touches nothing.
void shelfRender(ShelfEq& eq, float* buffer, int32_t n);
// count equalisers, each on its own buffer of n interleaved stereo frames:
// the same samples and histories as shelfRender on each in turn, several
// side by side (two lanes each). The SIMD set only chooses how many go together.
void shelfRenderBatch(ShelfEq* const* eqs, float* const* buffers, int count, int32_t n, SimdSet simd);

}  // namespace playtune
