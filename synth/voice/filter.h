// State-variable filter (low-pass and band-pass integrators), run twice per
// sample on the same input to double its effective rate. One record gives
// low-pass, band-pass, high-pass, notch and peak outputs.
#pragma once
#include <cstdint>

#include "synth/engine/rate_constants.h"
#include "synth/voice/simd.h"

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

// One sample: the integrators run twice on the same input x. F is a float or
// a lane type; high is the last high-pass value.
template <class F>
inline void filterStep(F x, F f, F q, F& low, F& band, F& high) {
    low = low + f * band;
    high = (x - q * band) - low;
    band = band + f * high;
    low = low + f * band;
    high = (x - q * band) - low;
    band = band + f * high;
}
template <class F>
inline F filterNotch(F low, F high) {
    return high + low;
}
template <class F>
inline F filterPeak(F low, F band, F high) {
    return (high + band) + low;
}

// W filters side by side, each lane with its own mode, coefficients and
// states; a lane whose mode bypasses passes its input through and keeps its
// states. Lanes not loaded pass zeros.
template <int W>
struct FilterSimd {
    using L = Simd<W>;
    typename L::F freq{}, damping{}, low{}, band{};
    typename L::M isLow{}, isBand{}, isHigh{}, isNotch{}, isPeak{};

    void load(int lane, const SvFilter& f) {
        L::set(freq, lane, f.freq);
        L::set(damping, lane, f.damping);
        L::set(low, lane, f.low);
        L::set(band, lane, f.band);
        const int32_t mode = f.mode & 7;
        L::setMask(isLow, lane, mode == kFilterLowPass);
        L::setMask(isBand, lane, mode == kFilterBandPass);
        L::setMask(isHigh, lane, mode == kFilterHighPass);
        L::setMask(isNotch, lane, mode == kFilterNotch);
        L::setMask(isPeak, lane, mode == kFilterPeak);
    }
    [[gnu::always_inline]] typename L::F render(typename L::F x) {
        typename L::F high;
        filterStep(x, freq, damping, low, band, high);
        return pick(isLow, low,
                    pick(isBand, band,
                         pick(isHigh, high,
                              pick(isNotch, filterNotch(low, high), pick(isPeak, filterPeak(low, band, high), x)))));
    }
    void store(int lane, SvFilter& f) const {
        const int32_t mode = f.mode & 7;
        if (mode < kFilterLowPass || mode > kFilterPeak) return;  // bypass keeps the states
        f.low = L::get(low, lane);
        f.band = L::get(band, lane);
    }
};

// Clears the states and sets the mono stride; mode and coefficients stay.
void filterInit(SvFilter& f);
// mode, cutoff, resonance: parameter floats 0..128. Leaves the states alone.
void filterSet(SvFilter& f, float mode, float cutoff, float resonance, const RateConstants& rate);
// n samples from in to out, both stepping by stride; in == out filters in place.
void filterRender(SvFilter& f, const float* in, float* out, int n);

}  // namespace playtune
