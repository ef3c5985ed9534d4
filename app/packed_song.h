// Where a packed player finds its song: at the end of its own program file
// (see player/payload.h), read before anything is shown or played. One
// source per platform: packed_song_posix.cpp, packed_song_win32.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/payload.h"

namespace playtune {

// A program larger than this is not one of ours: the player itself is a
// few hundred kilobytes and its song is bounded by the payload's limits.
constexpr uint64_t kMaxPackedProgramBytes = uint64_t(256) << 20;

struct PackedSong {
    std::vector<uint8_t> file;  // the whole program file; view points into it
    PayloadView view;
};

// Reads the running program's own file and its payload, every part checked.
// On failure error holds one phrase saying what is wrong.
bool loadPackedSong(PackedSong& song, std::string& error);

// The running program's whole file, at most kMaxPackedProgramBytes. On
// failure error holds one phrase saying what is wrong.
bool readOwnProgramFile(std::vector<uint8_t>& bytes, std::string& error);

// The name a packed program's messages start with: its own file's name, as
// its user named it, without the folder (and on Windows without ".exe").
// Empty when the system does not say.
std::string ownProgramName(int argc, char** argv);

}  // namespace playtune
