// Names and neutral defaults of the patch parameters (voice 0..58, channel
// 59..83), the 22 global bytes and the modulation sources, as a song's TOML
// file spells them. The compiler and the decompiler share these tables, so a
// name maps to the same byte in both directions.
#pragma once
#include <cstdint>
#include <string_view>

namespace playtune {

struct ParamInfo {
    const char* name;
    uint8_t neutral;  // the value a song gets when it does not name the parameter
};

constexpr int kVoiceParamCount = 59;
constexpr int kChannelParamCount = 25;
constexpr int kPatchParamCount = kVoiceParamCount + kChannelParamCount;  // 84: destinations 0..83
constexpr int kGlobalParamCount = 22;
constexpr int kModSourceCount = 13;  // velocity, ctl1..ctl7, env1, env2, lfo1, lfo2, key

// Index = parameter number (0..58 voice, 59..83 channel).
extern const ParamInfo kPatchParams[kPatchParamCount];
// Index = byte of the global block.
extern const ParamInfo kGlobalParams[kGlobalParamCount];
// Index = source byte of a modulation entry; "key" is written as 12.
extern const char* const kModSources[kModSourceCount];

// Lookups by exact (case-sensitive) name; -1 when the name is unknown.
int findPatchParam(std::string_view name);
int findGlobalParam(std::string_view name);
int findModSource(std::string_view name);

}  // namespace playtune
