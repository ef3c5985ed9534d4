// Where a packed player finds its song: at the end of its own program file
// (see player/payload.h), read before anything is shown or played.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "player/payload.h"

namespace playtune {

struct PackedSong {
    std::vector<uint8_t> file;  // the whole program file; view points into it
    PayloadView view;
};

// Reads the running program's own file and its payload, every part checked.
// On failure error holds one phrase saying what is wrong.
bool loadPackedSong(PackedSong& song, std::string& error);

}  // namespace playtune
