// Global reverb: per side four damped feedback combs in parallel (two fed
// with the inverted input), two all-passes in series and a one-pole output
// high-pass, all from the same mono send. The sides differ only in their line
// lengths. The whole tail is dropped once a stored value turns subnormal.
#pragma once
#include <cstdint>

#include "synth/engine/rate_constants.h"

namespace playtune {

// Line lengths in samples, in record order: left combs 1-4, left all-passes
// 1-2, right combs 5-8, right all-passes 3-4. Fixed, whatever the sample rate.
inline constexpr int32_t kReverbLineLength[12] = {1309, 1635, 1811, 1926, 220, 74, 1327, 1631, 1833, 1901, 205, 77};
inline constexpr int32_t kReverbLineTotal = 13949;

struct Reverb {
    // Settings (kept by reverbReset).
    float gain[6];  // 0..3 comb feedback gains, 4..5 all-pass gains
    float inputGain;
    float damping;   // comb loop low-pass coefficient, 1 = no damping
    float highPass;  // output high-pass coefficient
    // Running state (cleared by reverbReset).
    int32_t pos[12];     // position in each line, 0..length - 1
    float combState[8];  // loop low-pass state of combs 1-8
    float highPassLeft, highPassRight;
    float lines[kReverbLineTotal];  // the twelve lines back to back, in pos order
};

// Whole record to zero: settings too, so it outputs silence until reverbSet.
void reverbInit(Reverb& r);
// p0..p3 (bytes, nominal 0..127): time, damping, low cut, input level.
void reverbSet(Reverb& r, float time, float damping, float lowCut, float inputLevel, const RateConstants& rate);
// Reads n mono samples of the send, adds n interleaved stereo frames into mix.
void reverbRender(Reverb& r, const float* send, float* mix, int n);
// Positions, states and lines to zero; settings kept.
void reverbReset(Reverb& r);

}  // namespace playtune
