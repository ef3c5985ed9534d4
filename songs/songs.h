// The song images compiled into the programs.
#pragma once
#include <cstddef>
#include <cstdint>

namespace playtune {

struct EmbeddedImage {
    const uint8_t* data;
    size_t size;
};

EmbeddedImage songImageA();  // linked from playtune_song_a
EmbeddedImage songImageB();  // linked from playtune_song_b

}  // namespace playtune
