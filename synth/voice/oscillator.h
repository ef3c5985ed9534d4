// Voice oscillator: six modes rendered into the voice's mono buffer. The
// triangle/saw and pulse are band-limited in closed form: each sample is the
// exact mean of the ideal waveform over the stretch of phase it covers.
#pragma once
#include <cstdint>

#include "synth/engine/rate_constants.h"
#include "synth/voice/simd.h"

namespace playtune {

// Modes, selected by the low 3 bits of `mode`; 0, 6 and 7 are off.
constexpr int32_t kOscOff = 0;
constexpr int32_t kOscTriangleSaw = 1;
constexpr int32_t kOscPulse = 2;
constexpr int32_t kOscSine = 3;
constexpr int32_t kOscNoise = 4;
constexpr int32_t kOscPhaseMod = 5;

constexpr int kOscMaxRender = 280;  // longest render, samples

// What the triangle/saw or pulse made of level, increment and color at its
// last render: the slopes and scales that take divisions, kept with the
// inputs they came from. Most renders find those inputs unchanged.
struct OscShapeCache {
    int32_t mode;  // the mode it was made for; 0 when empty
    uint32_t increment, colorThreshold, gainBits;
    float values[7];
};

struct Oscillator {
    int32_t mode;             // round(parameter 0); low 3 bits select the mode
    int32_t flags;            // round(parameter 1); bit 0: ring (multiply the buffer)
    uint32_t phase;           // Q32 phase, one cycle is 2^32
    uint32_t increment;       // Q32 phase step per sample
    uint32_t colorThreshold;  // color as a Q32 fraction of the cycle
    float noiseFreq;          // noise filter frequency coefficient (noise mode only)
    float noiseDamping;       // noise filter damping, 1 - sqrt(color)
    uint32_t noiseSeed;       // noise generator state
    float gain;               // level, parameter 5 / 128
    float noiseLow;           // noise filter low-pass state
    float noiseBand;          // noise filter band-pass state
    float basePitch;          // note + voice transpose, semitones; written by the voice
    float pitchOffset;        // oscillator transpose + detune, semitones
    OscShapeCache shape;
};

// Clears phase and noise filter; seeds the noise from the cycle counter.
void oscInit(Oscillator& osc, uint32_t noiseSeed);
// q points at the six oscillator parameters (0..128): mode, ring, transpose,
// detune, color, level. Sets the noise filter frequency in noise mode (other
// modes never read it) and ends with oscUpdatePitch.
void oscSet(Oscillator& osc, const float* q, const RateConstants& rate);
// Recomputes the phase increment from basePitch + pitchOffset. Call after
// changing basePitch.
void oscUpdatePitch(Oscillator& osc, const RateConstants& rate);
// Adds (or multiplies, or in phase-modulation mode replaces) n samples into
// buffer; n <= kOscMaxRender.
// The SIMD set only chooses how many samples go side by side.
void oscRender(Oscillator& osc, float* buffer, int n, SimdSet simd = SimdSet::kBaseline);
// The noise of count oscillators in noise mode, several side by side: n
// samples each into its own out buffer, at the level but not yet combined.
// oscCombine then puts them where oscRender would have, bit for bit.
void oscNoiseBatch(Oscillator* const* oscs, float* const* outs, int count, int n, SimdSet simd);
// Adds n samples of signal into buffer, or multiplies (ring).
void oscCombine(const Oscillator& osc, const float* signal, float* buffer, int n);

}  // namespace playtune
