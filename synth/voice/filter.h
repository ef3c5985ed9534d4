// State-variable filter (low-pass and band-pass integrators), run twice per
// sample on the same input to double its effective rate. One record gives
// low-pass, band-pass, high-pass, notch and peak outputs.
#pragma once
#include <cstdint>

#include "synth/engine/rate_constants.h"

namespace playtune {

struct SvFilter {
    int32_t mode;     // round(mode parameter); low 3 bits select the output
    float freq;       // frequency coefficient f
    float damping;    // damping q: 1 at resonance 0, 0 at resonance 128
    float low, band;  // integrator states, kept across blocks and notes
    int32_t stride;   // bytes between samples: 4 mono, 8 one side of interleaved stereo
};

// Output selected by the low 3 bits of mode; 0, 6 and 7 bypass.
enum : int32_t {
    kFilterBypass = 0,
    kFilterLowPass = 1,
    kFilterBandPass = 2,
    kFilterHighPass = 3,
    kFilterNotch = 4,
    kFilterPeak = 5,
};

// Clears the states and sets the mono stride; mode and coefficients stay.
void filterInit(SvFilter& f);
// mode, cutoff, resonance: parameter floats 0..128. Leaves the states alone.
void filterSet(SvFilter& f, float mode, float cutoff, float resonance, const RateConstants& rate);
// n samples from in to out, both stepping by stride; in == out filters in place.
void filterRender(SvFilter& f, const float* in, float* out, int n);

}  // namespace playtune
