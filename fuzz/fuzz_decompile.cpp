// The decompiler's promise: every image the checked loader accepts becomes a
// song file and a MIDI file that compile back to the same bytes. Checked here
// by compiling the decompiler's output independently of its own check.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "songformat/song_image.h"
#include "songformat/song_compiler.h"
#include "songformat/song_decompiler.h"

using namespace playtune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    if (!checkSongImage(data, size, error)) return 0;
    DecompiledSong out;
    fuzz::require(decompileSong(data, size, "song.mid", out, error), "an accepted image decompiles: " + error);
    SongSource src{"song.toml", out.toml, [&](const std::string& path, std::vector<uint8_t>& bytes, std::string& err) {
                       if (path != "song.mid") {
                           err = "unexpected file " + path;
                           return false;
                       }
                       bytes = out.midi;
                       return true;
                   }};
    const CompileResult r = compileSong(src);
    fuzz::require(r.ok(), "the decompiled files compile: " + (r.ok() ? std::string() : r.diag.errors.front()));
    fuzz::require(r.image.size() == size && std::equal(r.image.begin(), r.image.end(), data),
                  "the decompiled files compile to the same bytes");
    return 0;
}
