// Where the tools take a song from: an embedded image (--song a|b), a file
// (--image FILE), which must pass the checked loader first, or a song file
// (--toml SONG.toml) compiled in memory as playtune-compile compiles it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace playtune {

struct SongChoice {
    std::string song = "a";  // embedded song when image is empty
    std::string image;       // file path
    std::string toml;        // song file path; takes precedence over image and song
};

// Loads the bytes into out (a file's bytes, a compiled song file, or a copy
// of the embedded image). On failure returns false with one line per
// problem in errors (a song file can have several).
bool loadSong(const SongChoice& src, std::vector<uint8_t>& out, std::vector<std::string>& errors);

}  // namespace playtune
