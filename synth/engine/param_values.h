// What a parameter's byte becomes, in the physical terms its table row
// names (Hz, ms, dB ...): worked out by the engine's own set operations at
// 44100 Hz, on a fresh unit, with every other parameter of the section at
// its default. For the reference page and the tools; never on the audio path.
#pragma once
#include <optional>

#include "synth/params/param_table.h"

namespace playtune {

struct ParamValue {
    double value;   // in the unit of the row's measure; a mode row: the mode the unit took
    double second;  // kPan: the right gain (value the left); kWeights: the second weight
};

// Nothing where the row's measure is kNone.
std::optional<ParamValue> paramValue(const Param& p, int byte);

// Controller 4 on the singing channel from kSpeechTextLimit on: milliseconds
// per speech step. Controller 5: the factor on the formant frequencies.
// Nothing for a text selection or another controller.
std::optional<double> speechControlValue(int controller, int value);

}  // namespace playtune
