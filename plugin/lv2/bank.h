// A patch bank loaded from a song's TOML file: the image the song compiler
// builds from it (globals, patch map, speech texts, no events) and where
// the engine finds each part. Loaded off the audio thread; the instrument
// only reads it.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "player/song_image.h"

namespace playtune {

struct Bank {
    std::string path;            // the TOML file it came from
    std::vector<uint8_t> image;  // owns every byte the layout points to
    SongLayout layout;
    timespec modified{};         // the file's modification time when read
};

// Compiles the TOML file's bank. On failure error holds the compiler's
// first message ("file:line:column: what") and nothing is returned.
std::unique_ptr<Bank> loadBank(const std::string& path, std::string& error);

// The file's modification time, or zero when it cannot be read.
timespec fileModified(const std::string& path);

}  // namespace playtune
