// Where the tools take a song from: an embedded image (--song a|b) or a file
// (--image FILE), which must pass the checked loader first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace playtune {

struct SongChoice {
    std::string song = "a";  // embedded song when image is empty
    std::string image;       // file path
};

// Loads the bytes into out (a file's bytes, or a copy of the embedded image).
// On failure returns false with a one-line reason in error.
bool loadSong(const SongChoice& src, std::vector<uint8_t>& out, std::string& error);

}  // namespace playtune
