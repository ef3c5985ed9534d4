#include "songformat/param_names.h"

namespace playtune {

// Neutral defaults: a parameter a song leaves out gives a plain, dry sound.
// Oscillator 1 plays a triangle at full level, oscillators 2 and 3 are off,
// filters and distortion are bypassed, envelope 1 is an organ-like gate
// (instant attack, full sustain, short release), pan and every transpose,
// detune, balance, feedback and phase sit at their centre 64. Units that act
// only through modulation entries (envelope 2, the LFOs) get useful settings
// so that a modulation entry naming them does something; without such an
// entry they are silent. Channel effects are off and the channel level is
// 100 (gain 0.47), leaving headroom for 16 channels.
const ParamInfo kPatchParams[kPatchParamCount] = {
    {"voicePan", 64},        // centre
    {"voiceTranspose", 64},  // 0 semitones
    {"osc1Mode", 1},         // triangle/saw
    {"osc1Ring", 0},
    {"osc1Transpose", 64},
    {"osc1Detune", 64},
    {"osc1Color", 64},  // symmetric triangle, square pulse
    {"osc1Level", 127},
    {"osc2Mode", 0},  // off
    {"osc2Ring", 0},
    {"osc2Transpose", 64},
    {"osc2Detune", 64},
    {"osc2Color", 64},
    {"osc2Level", 127},  // full once its mode turns it on
    {"osc3Mode", 0},     // off
    {"osc3Ring", 0},
    {"osc3Transpose", 64},
    {"osc3Detune", 64},
    {"osc3Color", 64},
    {"osc3Level", 127},
    {"flt1Mode", 0},  // bypass
    {"flt1Cutoff", 127},
    {"flt1Resonance", 0},  // damping 1: no resonance
    {"flt2Mode", 0},       // bypass
    {"flt2Cutoff", 127},
    {"flt2Resonance", 0},
    {"filterRouting", 0},   // filter 1 only
    {"filterBalance", 64},  // both weights 1
    {"distMode", 0},        // off
    {"distDrive", 32},      // drive 1
    {"distParamA", 64},
    {"distParamB", 64},
    {"env1Attack", 0},  // one internal frame
    {"env1Decay", 64},
    {"env1Sustain", 127},
    {"env1SustainSlope", 64},  // holds the sustain level
    {"env1Release", 32},       // time constant about 18 ms
    {"env1Level", 127},
    {"env2Attack", 0},
    {"env2Decay", 64},
    {"env2Sustain", 127},
    {"env2SustainSlope", 64},
    {"env2Release", 32},
    {"env2Level", 127},
    {"lfo1Shape", 3},  // sine
    {"lfo1KeySync", 0},
    {"lfo1OneShot", 0},
    {"lfo1Rate", 64},  // about 2.7 Hz
    {"lfo1Phase", 0},
    {"lfo1Polarity", 2},  // bipolar
    {"lfo1Amount", 64},
    {"lfo2Shape", 3},
    {"lfo2KeySync", 0},
    {"lfo2OneShot", 0},
    {"lfo2Rate", 64},
    {"lfo2Phase", 0},
    {"lfo2Polarity", 2},
    {"lfo2Amount", 64},
    {"phaseReset", 0},
    // Channel parameters 59..83.
    {"chanLevel", 100},
    {"chanReverbSend", 0},
    {"chanDelaySend", 0},
    {"chanFxOrder", 0},   // distortion before the delay
    {"chanLowShelf", 0},  // equaliser off
    {"chanDistMode", 0},  // off
    {"chanDistDrive", 32},
    {"chanDistParamA", 64},
    {"chanDistParamB", 64},
    {"chanDelayMix", 64},       // wet 0, dry 1: the delay passes the signal through
    {"chanDelayFeedback", 64},  // no feedback
    {"chanDelayLeft", 0},
    {"chanDelayRight", 0},
    {"chanDelayLfoRate", 0},
    {"chanDelayLfoDepth", 0},
    {"chanDelayLfoPhase", 64},  // no offset between the sides
    {"chanCompMode", 0},        // bypassed
    {"chanCompStereo", 0},
    {"chanCompAutoGain", 0},
    {"chanCompLookahead", 0},
    {"chanCompThreshold", 96},
    {"chanCompRatio", 64},
    {"chanCompAttack", 32},
    {"chanCompRelease", 64},
    {"chanCompOutput", 64},  // gain 1
};

// Global defaults: reverb ready to take the channels' sends (which are 0 by
// default), global delay off (mix 64), cut filters letting everything but DC
// through, master compressor bypassed (mode 0).
const ParamInfo kGlobalParams[kGlobalParamCount] = {
    {"reverbTime", 64},
    {"reverbDamping", 96},
    {"reverbLowCut", 32},
    {"reverbInput", 64},
    {"delayMix", 64},  // off
    {"delayFeedback", 64},
    {"delayLeft", 0},
    {"delayRight", 0},
    {"delayLfoRate", 0},
    {"delayLfoDepth", 0},
    {"delayLfoPhase", 64},
    {"masterLowCut", 0},     // removes DC only
    {"masterHighCut", 127},  // coefficient exactly 1: bypassed
    {"compMode", 0},         // bypassed
    {"compStereo", 0},
    {"compAutoGain", 0},
    {"compLookahead", 0},
    {"compThreshold", 96},
    {"compRatio", 64},
    {"compAttack", 32},
    {"compRelease", 64},
    {"compOutput", 64},
};

const char* const kModSources[kModSourceCount] = {
    "velocity",
    "ctl1",
    "ctl2",
    "ctl3",
    "ctl4",
    "ctl5",
    "ctl6",
    "ctl7",
    "env1",
    "env2",
    "lfo1",
    "lfo2",
    "key",
};

namespace {
template <typename Table, typename Name>
int findIn(const Table& table, int count, Name nameOf, std::string_view name) {
    for (int i = 0; i < count; ++i)
        if (name == nameOf(table[i])) return i;
    return -1;
}
}  // namespace

int findPatchParam(std::string_view name) {
    return findIn(
        kPatchParams, kPatchParamCount, [](const ParamInfo& p) { return p.name; }, name);
}
int findGlobalParam(std::string_view name) {
    return findIn(
        kGlobalParams, kGlobalParamCount, [](const ParamInfo& p) { return p.name; }, name);
}
int findModSource(std::string_view name) {
    return findIn(
        kModSources, kModSourceCount, [](const char* s) { return s; }, name);
}

}  // namespace playtune
