// The instrument's host-visible controls: the global settings and every
// parameter of one selected program, with names, ranges, defaults and the
// meanings of mode values, all from the parameter table. The plugin reads
// its ports through this list and the bundle's description is generated
// from it, so the two never disagree about an index.
#pragma once
#include <cstdint>
#include <span>

#include "synth/params/param_table.h"

namespace playtune {

enum class ControlKind : uint8_t { kProgram, kGlobal, kPatch, kPolyphony };

struct ControlInfo {
    ControlKind kind;
    int index;           // global byte or patch parameter number
    const char* symbol;  // as the song file spells it
    const char* name;
    int minimum, maximum, initial;
    std::span<const ModeName> points;  // meanings of mode values, or none
};

// Ports before the controls: MIDI and messages in, notifications out, two
// audio outputs, the seed.
constexpr uint32_t kFirstControlPort = 5;
constexpr int kControlCount =
    1 + kGlobalParamCount + kPatchParamCount + 1;  // program, globals, patch parameters, polyphony

// After the controls: the latency the plugin reports, in host frames.
constexpr uint32_t kLatencyPort = kFirstControlPort + uint32_t(kControlCount);

const ControlInfo& controlInfo(int control);

}  // namespace playtune
