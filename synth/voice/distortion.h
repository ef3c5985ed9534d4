// Waveshaping and degrading stage: overdrive, clip, bit crusher, decimator and
// five filter modes. Voices run it mono, channels on interleaved stereo.
#pragma once
#include <cstdint>

#include "synth/voice/filter.h"

namespace playtune {

struct Distortion {
    int32_t mode;          // 0..9 valid; anything else is off
    float drive;           // input gain of overdrive, clip and bit crusher
    float outGain;         // output gain of overdrive and clip
    float bias;            // added after the drive in overdrive and clip
    float crushScale;      // bit crusher: input multiplier before quantisation
    int32_t crushStep;     // bit crusher: quantisation step on the 16-bit scale
    int32_t crushMask;     // bit crusher: bits flipped after the clamp
    uint32_t holdPhase;    // decimator: Q32 phase, a carry takes a new sample
    uint32_t holdRate;     // decimator: increment per sample (per frame in stereo)
    float heldLeft;        // decimator: held sample (mono, or left)
    float heldRight;       // decimator: held right sample
    SvFilter filterLeft;   // filter modes: mono signal or left side
    SvFilter filterRight;  // filter modes: right side
};

enum : int32_t {
    kDistOff = 0,
    kDistOverdrive = 1,
    kDistClip = 2,
    kDistCrusher = 3,
    kDistDecimator = 4,
    kDistLowPass = 5,  // 5..9: filter modes 1..5 of SvFilter
    kDistPeak = 9,
};

void distInit(Distortion& d);
// mode, drive, A, B: parameter floats 0..128. Only the current mode's
// settings are recomputed; the others keep their last values.
void distSet(Distortion& d, float mode, float drive, float a, float b, const RateConstants& rate);
// n samples; in == out works in place. The SIMD set only chooses how many
// samples go side by side.
void distRenderMono(Distortion& d, const float* in, float* out, int n, SimdSet simd = SimdSet::kBaseline);
// n interleaved stereo frames (2n floats); in == out works in place.
void distRenderStereo(Distortion& d, const float* in, float* out, int n, SimdSet simd = SimdSet::kBaseline);

// The overdrive's shaping curve: an arctangent approximation below |y| = 2
// that folds back towards zero above it.
float fastAtan(float y);

// The curve's double coefficients, each step with one rounded once. For
// 1 <= |y| < 2 (a = |y|): pi/2 + a (-a^2 - kAtanNearOneNum) / (a^2 (a^2 +
// kAtanDenSquare) + kAtanDenOne). Elsewhere: a (a^2 kAtanNum + 1) / (a^2 (a^2
// kAtanDenOne + kAtanDenSquare) + 1). The two numerator constants differ
// (0.431597974 and 0.43157974): both are the values the curve was tuned with.
constexpr double kAtanNearOneNum = 0.431597974, kAtanNum = 0.43157974;
constexpr double kAtanDenSquare = 0.76443945, kAtanDenOne = 0.05831938;
constexpr double kAtanHalfPi = 1.5707963267948966;
// From this a^2 up the products of the second form lie in the float normal
// range, where the lanes need only look for the halfway pattern; the first
// form's sums meet no tie at all (the distortion tests check both).
constexpr float kAtanNormalFrom = 0x1p-120f;

}  // namespace playtune
