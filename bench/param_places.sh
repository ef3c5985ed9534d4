#!/bin/sh
# How many places in the non-test C++ spell a parameter: its name, its mode
# names, or its index or a count as a number. With the parameter table every
# such place should be the table itself (synth/params/param_table.h) or read it.
#   sh bench/param_places.sh          # the lines
#   sh bench/param_places.sh | wc -l  # how many
#   sh bench/param_places.sh --tests  # the tests' lines that index a patch's,
#                                     # a channel's, the globals' or a unit's
#                                     # parameters, or name a modulation
#                                     # entry's source and destination, by number
cd "$(dirname "$0")/.."
if [ "$1" = --tests ]; then
  exec git grep -n -E \
    -e '(\.voice|\.channel|\bp|\.globals|voiceParams\[0\]|channelParams\[0\]|values)\[[0-9]+\]' \
    -e '\{(0|1|2|7|8|10|12), (0|64|96|127), (5|10|20|21|37|59|60|61|84)\}' -e 'float p\[9\]' \
    -- 'tests/*.cpp' 'tests/*.h'
fi
N='voicePan|voiceTranspose|osc1Mode|osc1Ring|osc1Transpose|osc1Detune|osc1Color|osc1Level|osc2Mode|osc2Ring|osc2Transpose|osc2Detune|osc2Color|osc2Level|osc3Mode|osc3Ring|osc3Transpose|osc3Detune|osc3Color|osc3Level|flt1Mode|flt1Cutoff|flt1Resonance|flt2Mode|flt2Cutoff|flt2Resonance|filterRouting|filterBalance|distMode|distDrive|distParamA|distParamB|env1Attack|env1Decay|env1Sustain|env1SustainSlope|env1Release|env1Level|env2Attack|env2Decay|env2Sustain|env2SustainSlope|env2Release|env2Level|lfo1Shape|lfo1KeySync|lfo1OneShot|lfo1Rate|lfo1Phase|lfo1Polarity|lfo1Amount|lfo2Shape|lfo2KeySync|lfo2OneShot|lfo2Rate|lfo2Phase|lfo2Polarity|lfo2Amount|phaseReset|chanLevel|chanReverbSend|chanDelaySend|chanFxOrder|chanLowShelf|chanDistMode|chanDistDrive|chanDistParamA|chanDistParamB|chanDelayMix|chanDelayFeedback|chanDelayLeft|chanDelayRight|chanDelayLfoRate|chanDelayLfoDepth|chanDelayLfoPhase|chanCompMode|chanCompStereo|chanCompAutoGain|chanCompLookahead|chanCompThreshold|chanCompRatio|chanCompAttack|chanCompRelease|chanCompOutput|reverbTime|reverbDamping|reverbLowCut|reverbInput|delayMix|delayFeedback|delayLeft|delayRight|delayLfoRate|delayLfoDepth|delayLfoPhase|masterLowCut|masterHighCut|compMode|compStereo|compAutoGain|compLookahead|compThreshold|compRatio|compAttack|compRelease|compOutput'
git grep -n -E \
  -e "\"($N|maxPolyphony)\"" \
  -e '"(filterRouting|DistMode|distMode|Shape|Polarity|Mode)"' \
  -e '"(triangle/saw|low-pass|sample and hold|bipolar|overdrive|phase modulation|bit crusher)"' \
  -e '(kVoiceParams|kChannelParams|kVoiceParamCount|kChannelParamCount|kGlobalParamCount|kPatchParamCount|kGlobalBytes|kPatchBytes|kPolyphonyByte|kModCountOffset|kFirstChannelParam|kFirstIgnoredDest|kPatchHeaderBytes|kGlobalParamsSize|kModSourceCount|kNeutralPolyphony|kMaxVoices|kControlCount|kSpeechChannel|kTextSelectController|kTextSelectLimit) *= *[0-9]' \
  -e '\bk(Pan|Transpose|Osc[123]|Flt[12]|Routing|Balance|Dist|Env[12]|Lfo[12]|PhaseReset|Level|DelayMix|CompMode|OscParamCount|DistParamCount|DelayParamCount) *= *[0-9]' \
  -e '\bG\[[0-9]+\]' -e 'patch\[8[4-9]' -e '\+ 59|, 59|, 25>|\+ 84|< 86|, 86' -e 'case (8|9|10): return v\.' -e 'k < 22|values\[22\]|22 \+ 84|k == [45]\)|< 63u' -e 'source <= (7|11)|source >= 8' \
  -- '*.cpp' '*.h' ':!tests' ':!fuzz' ':!bench' ':!synth/speech/phonemes.cpp'
