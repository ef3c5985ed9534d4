// The song decompiler: a song image becomes a MIDI file and a TOML song
// file from which the compiler rebuilds the same image byte for byte. Every
// image the checked loader accepts decompiles: values without a name are
// written as numbers, and parts that neither the MIDI file nor the names can
// hold go into the song file's [raw] table. An image compiled from MIDI
// comes back on the MIDI file's own tempo map and times; any other keeps its
// ticks as written. An image the loader refuses is refused with its one line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "songformat/song_image.h"
#include "songformat/song_timing.h"

namespace playtune {

struct DecompiledSong {
    std::string toml;           // names the MIDI file as midiName
    std::vector<uint8_t> midi;  // format 1: a tempo track, then one track per channel with notes
};

// midiName is the MIDI file's name as the TOML file refers to it (beside it).
// Verifies the result by compiling it again in memory and comparing bytes.
bool decompileSong(const uint8_t* image, size_t size, const std::string& midiName, DecompiledSong& out,
                   std::string& error);

// The MIDI division and ticks from which the compiler placed a parsed
// image's event times; nothing for an image whose ticks are not such a placement.
std::optional<MidiTimes> imageMidiTimes(const SongLayout& L);

}  // namespace playtune
