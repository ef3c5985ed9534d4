// Low-frequency oscillator: a Q32 phase accumulator stepped once per internal
// frame, five shapes, key sync, one shot and three polarities. Its output is a
// modulation source only.
#pragma once
#include <cstdint>

namespace playtune {

struct Lfo {
    float output;         // value of the last tick, in parameter units
    int32_t shape;        // low 3 bits: 0 saw, 1 triangle, 2 square, 3 sine, 4 sample and hold
    int32_t keySync;      // non-zero: note-on restarts the phase at startPhase
    int32_t oneShot;      // non-zero: park at the end of the first cycle
    uint32_t rate;        // phase increment per internal frame, Q32
    uint32_t phase;       // Q32, one cycle is 2^32
    uint32_t startPhase;  // Q32
    float amount;         // shape multiplier, negative for negative polarity
    float offset;         // added after the multiplication (bipolar only)
    uint32_t randomSeed;  // sample-and-hold generator state
    uint32_t lastPhase;   // phase at the previous sample-and-hold evaluation
};

enum : int32_t {
    kLfoSaw = 0,
    kLfoTriangle = 1,
    kLfoSquare = 2,
    kLfoSine = 3,
    kLfoSampleHold = 4,
};

// Phase 0, and the sample-and-hold generator starting from randomSeed.
void lfoInit(Lfo& lfo, uint32_t randomSeed);
// The seven LFO parameters (0..128 floats) in voice-parameter order.
// Changes neither the phase nor the seed.
void lfoSet(Lfo& lfo, float shape, float keySync, float oneShot, float rate, float phase, float polarity, float amount);
void lfoNoteOn(Lfo& lfo);
// One internal frame: publish output for the current phase, then advance.
void lfoTick(Lfo& lfo);

}  // namespace playtune
