#include "synth/voice/envelope.h"

#include "synth/voice/dsp.h"

namespace playtune {

namespace {

constexpr float kInv128 = 0.0078125f;
constexpr float kFullLevel = 128.0f;
constexpr float kEndLevel = 0.0001220703125f;          // 2^-13
constexpr float kSlopeScale = 0.0019374999683350325f;  // sustain slope per parameter step

// Level steps of the states that can run in a tick; they return the next state.
// The level is stored in single precision with gradual underflow: a decay
// towards sustain level 0 with a factor above 0.5 parks at the smallest
// subnormal and never reaches 0, which keeps that voice allocated.
int32_t stepAttack(Envelope& env) {
    env.level = env.level + env.attackStep;
    if (env.level >= kFullLevel) {
        env.level = kFullLevel;
        return kEnvDecay;
    }
    return kEnvAttack;
}

int32_t stepRelease(Envelope& env) {
    env.level = env.level * env.releaseFactor;
    if (env.level <= kEndLevel) {
        env.level = 0.0f;
        return kEnvOff;
    }
    return kEnvRelease;
}

}  // namespace

void envInit(Envelope& env) { env.state = kEnvOff; }

void envSet(Envelope& env, const float* e) {
    env.attackStep = pow2(e[0] * -0.09375f + 7.0f);
    env.decayFactor = 1.0f - expRange11(1.0f - e[1] * kInv128);
    env.sustainLevel = e[2];
    env.sustainFactor = pow2((e[3] - 64.0f) * kSlopeScale);
    env.releaseFactor = 1.0f - expRange11(1.0f - e[4] * kInv128);
    env.levelGain = e[5] * kInv128;
}

void envTick(Envelope& env, int32_t gate) {
    const bool open = gate != 0;
    switch (env.state) {
        case kEnvOff:
            if (open) env.state = stepAttack(env);
            else env.level = 0.0f;
            break;
        case kEnvAttack: env.state = open ? stepAttack(env) : stepRelease(env); break;
        case kEnvDecay:
            if (!open) {
                env.state = stepRelease(env);
            } else {
                env.level = env.level * env.decayFactor;
                if (env.level <= env.sustainLevel) {
                    env.level = env.sustainLevel;
                    env.state = kEnvSustain;
                }
            }
            break;
        case kEnvSustain:
            if (!open) {
                env.state = stepRelease(env);
            } else {
                env.level = env.level * env.sustainFactor;
                if (env.level <= kEndLevel) {
                    env.level = 0.0f;
                    env.state = kEnvOff;
                } else if (env.level >= kFullLevel) {
                    env.level = kFullLevel;
                }
            }
            break;
        case kEnvRelease: env.state = open ? stepAttack(env) : stepRelease(env); break;
        default: break;  // not a state this machine enters
    }
    env.output = env.level * env.levelGain;
}

}  // namespace playtune
