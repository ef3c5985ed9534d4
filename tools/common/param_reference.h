// The parameter reference (docs/parameters.md): every row of the parameter
// table with the engine's own values for a few bytes, the modulation
// sources, the singing channel's controllers, text syntax and phonemes, as
// Markdown. `playtune-dump --params` prints it.
#pragma once
#include <string>

#include "synth/params/param_table.h"

namespace playtune {

// The bytes whose values the reference shows.
inline constexpr int kReferenceBytes[] = {0, 32, 64, 96, 127};

std::string parameterReference();

// The reference's table row of one parameter (the line, without its newline).
std::string parameterRow(const Param& p);

}  // namespace playtune
