// The instrument's host-visible controls: the global settings and every
// parameter of one selected program, with names, ranges, defaults and the
// meanings of mode values, all from the parameter table. They are the
// plugin's parameters (properties a host reads and sets through messages,
// so that the plugin can tell the host the values that play); the plugin
// reads and announces them through this list and the bundle's description
// is generated from it, so the two never disagree.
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
    const char* uri;      // the parameter's name for hosts: the plugin's URI, '#', the symbol
    const char* comment;  // one line
    int minimum, maximum, initial;
    std::span<const ModeName> points;  // meanings of mode values, or none
};

constexpr int kControlCount =
    1 + kGlobalParamCount + kPatchParamCount + 1;  // program, globals, patch parameters, polyphony

constexpr int kProgramControl = 0;  // the edited program comes first

const ControlInfo& controlInfo(int control);

}  // namespace playtune
