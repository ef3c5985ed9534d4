// Encodes a song described by absolute times and plain values into the song
// image byte format: column-wise arrays, 24-bit time deltas, value deltas
// modulo 256. The one encoder of the format: the song compiler and the test
// fixtures both build images through it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synth/params/param_table.h"

namespace playtune {

struct NoteEvent {
    uint32_t tick;
    uint8_t note;
    uint8_t velocity;
};  // velocity 0 ends a note
struct ByteEvent {
    uint32_t tick;
    uint8_t value;
};  // program or controller value
struct BendEvent {
    uint32_t tick;
    uint8_t low;
    uint8_t high;
};
struct TempoEvent {
    uint32_t tick = 0;
    uint32_t usPerQuarter = 0;
    uint8_t numerator = 4, denominator = 4, third = 8;
};

struct ChannelEvents {
    std::vector<NoteEvent> notes;
    std::vector<ByteEvent> programs;
    std::vector<BendEvent> bends;
    std::array<std::vector<ByteEvent>, 7> controllers;  // controllers 1..7
};

struct SongData {
    uint32_t ticksPerQuarter = 128;
    uint32_t songLength = 0;  // 0: the time of the last event
    std::vector<TempoEvent> tempos;
    std::array<ChannelEvents, 16> channels;
    std::vector<uint8_t> globals;    // the global parameter block (22 bytes in a real song)
    std::vector<uint8_t> patchMap;   // see writePatchMap
    std::vector<std::string> texts;  // phoneme texts; none: no speech block (size word 0)
    // In place of the texts: the speech size word and every byte behind it,
    // as they stand (an image the texts cannot describe).
    std::optional<std::vector<uint8_t>> rawEnd;
};

struct ModData {
    uint8_t source, amount, dest;
};
struct PatchData {
    std::array<uint8_t, kVoiceParamCount> voice{};
    std::array<uint8_t, kChannelParamCount> channel{};
    uint8_t maxPolyphony = 1;
    std::vector<ModData> mods;
};

// Events of one lane are stably sorted by tick before encoding. Throws
// std::invalid_argument when a gap does not fit 24 bits or a block is too large.
std::vector<uint8_t> writeSongImage(const SongData& song);

// The speech size word and the block the texts make (size 0 and no block
// when there are none).
std::vector<uint8_t> writeSpeechSection(const std::vector<std::string>& texts);

// Offset table (one word per patch, program p -> patch p) followed by the patches.
std::vector<uint8_t> writePatchMap(const std::vector<PatchData>& patches);

}  // namespace playtune
