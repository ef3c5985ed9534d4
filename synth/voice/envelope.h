// Envelope: five-state machine stepped once per internal frame, with a linear
// attack, exponential decay and release, and a sustain that may fall or rise.
#pragma once
#include <cstdint>

namespace playtune {

constexpr int32_t kEnvOff = 0;
constexpr int32_t kEnvAttack = 1;
constexpr int32_t kEnvDecay = 2;
constexpr int32_t kEnvSustain = 3;
constexpr int32_t kEnvRelease = 4;

struct Envelope {
    float output;         // level * levelGain, recomputed every tick
    int32_t state;        // kEnvOff .. kEnvRelease
    float level;          // 0..128; subnormals must survive (see envTick)
    float attackStep;     // added per internal frame in attack
    float decayFactor;    // multiplier per internal frame in decay
    float sustainLevel;   // decay ends here, 0..128
    float sustainFactor;  // multiplier per internal frame in sustain
    float releaseFactor;  // multiplier per internal frame in release
    float levelGain;      // output scale
};

// State off; the level is left as it is.
void envInit(Envelope& env);
// e points at the six envelope parameters (0..128): attack, decay, sustain,
// sustain slope, release, level. Changes no state.
void envSet(Envelope& env, const float* e);
// One internal frame step with the voice's gate (non-zero = key held).
void envTick(Envelope& env, int32_t gate);
// Note-on: attack from the current level.
inline void envNoteOn(Envelope& env) { env.state = kEnvAttack; }

}  // namespace playtune
