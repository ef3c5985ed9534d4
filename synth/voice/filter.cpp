#include "synth/voice/filter.h"

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"

namespace playtune {

namespace {

constexpr float kParamScale = 1.0f / 128.0f;  // parameter 0..128 -> 0..1

// One loop per output so the mode test stays out of the sample loop.
template <int32_t kMode>
void runFilter(SvFilter& flt, const float* in, float* out, int n, int step) {
    const float f = flt.freq;
    const float q = flt.damping;
    float low = flt.low;
    float band = flt.band;
    for (int i = 0; i < n; ++i) {
        float high;
        filterStep(in[i * step], f, q, low, band, high);
        float y;
        if constexpr (kMode == kFilterLowPass) y = low;
        else if constexpr (kMode == kFilterBandPass) y = band;
        else if constexpr (kMode == kFilterHighPass) y = high;
        else if constexpr (kMode == kFilterNotch) y = filterNotch(low, high);
        else y = filterPeak(low, band, high);
        out[i * step] = y;
    }
    flt.low = low;
    flt.band = band;
}

}  // namespace

void filterInit(SvFilter& f) {
    f.low = 0.0f;
    f.band = 0.0f;
    f.stride = 4;
}

void filterSet(SvFilter& f, float mode, float cutoff, float resonance, const RateConstants& rate) {
    f.mode = roundToInt(mode);
    f.freq = expRange10(cutoff * kParamScale) * rate.rateScale;
    f.damping = 1.0f - resonance * kParamScale;
}

void filterRender(SvFilter& f, const float* in, float* out, int n) {
    const int step = f.stride / int(sizeof(float));
    switch (f.mode & 7) {
        case kFilterLowPass: runFilter<kFilterLowPass>(f, in, out, n, step); break;
        case kFilterBandPass: runFilter<kFilterBandPass>(f, in, out, n, step); break;
        case kFilterHighPass: runFilter<kFilterHighPass>(f, in, out, n, step); break;
        case kFilterNotch: runFilter<kFilterNotch>(f, in, out, n, step); break;
        case kFilterPeak: runFilter<kFilterPeak>(f, in, out, n, step); break;
        default:
            // Bypass keeps the state. The copy steps by the stride like the
            // filtering does, so a copy of one stereo side leaves the other alone.
            if (in != out)
                for (int i = 0; i < n; ++i) out[i * step] = in[i * step];
            break;
    }
}

}  // namespace playtune
