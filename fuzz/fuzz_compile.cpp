// The song compiler in memory: the input is a song file's TOML text, a zero
// byte, then the bytes of the MIDI file it names (whatever name it gives).
// Whatever the compiler accepts must be an image the checked loader accepts.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "songformat/song_image.h"
#include "songformat/song_compiler.h"

using namespace playtune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = data + size;
    const uint8_t* split = std::find(data, end, uint8_t(0));
    const std::string toml(data, split);
    const std::vector<uint8_t> midi(split == end ? end : split + 1, end);
    SongSource src{"song.toml", toml, [&](const std::string&, std::vector<uint8_t>& bytes, std::string&) {
                       bytes = midi;
                       return true;
                   }};
    const CompileResult r = compileSong(src);
    if (!r.ok()) {
        fuzz::require(r.image.empty(), "a failed compile leaves no image");
        return 0;
    }
    std::string error;
    fuzz::require(checkSongImage(r.image.data(), r.image.size(), error),
                  "the compiler's image passes the checked loader: " + error);
    return 0;
}
