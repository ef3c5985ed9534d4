// The instrument's host-visible controls: the 22 global settings and every
// parameter of one selected program, with names, ranges, defaults and the
// meanings of mode values. The plugin reads its ports through this table
// and the bundle's description is generated from it, so the two never
// disagree about an index.
#pragma once
#include <cstdint>

namespace playtune {

enum class ControlKind : uint8_t { kProgram,
                                   kGlobal,
                                   kPatch,
                                   kPolyphony };

struct ScalePoint {
    int value;
    const char* label;
};

struct ControlInfo {
    ControlKind kind;
    int index;           // global byte or patch parameter number
    const char* symbol;  // as the song file spells it
    const char* name;
    int minimum, maximum, initial;
    const ScalePoint* points;  // meanings of mode values, or null
    int pointCount;
};

// Ports before the controls: MIDI and messages in, notifications out, two
// audio outputs, the seed.
constexpr uint32_t kFirstControlPort = 5;
constexpr int kControlCount = 1 + 22 + 84 + 1;  // program, globals, patch parameters, polyphony

// After the controls: the latency the plugin reports, in host frames.
constexpr uint32_t kLatencyPort = kFirstControlPort + uint32_t(kControlCount);

const ControlInfo& controlInfo(int control);

}  // namespace playtune
