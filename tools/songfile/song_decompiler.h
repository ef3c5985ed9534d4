// The song decompiler: a song image becomes a MIDI file and a TOML song
// file from which the compiler rebuilds the same image byte for byte. An
// image that the two files cannot express exactly is refused with one line
// saying why.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace playtune {

struct DecompiledSong {
    std::string toml;           // names the MIDI file as midiName
    std::vector<uint8_t> midi;  // format 1: a tempo track, then one track per channel with notes
};

// midiName is the MIDI file's name as the TOML file refers to it (beside it).
// Verifies the result by compiling it again in memory and comparing bytes.
bool decompileSong(const uint8_t* image, size_t size, const std::string& midiName, DecompiledSong& out,
                   std::string& error);

}  // namespace playtune
