// The Windows tests' render driver: renders an embedded song whole through
// the player's path, as `playtune-render --song S --seed N --format f32 -o -`
// does on Linux, and writes the same raw floats to standard output. Built by
// the cross build, run under Wine; the test hashes the output and compares
// it with the Linux renders. `baseline` forces the baseline SIMD set.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "songs/songs.h"
#include "tools/common/song_render.h"

using namespace playtune;

int main(int argc, char** argv) {
    const bool songKnown = argc >= 3 && (std::strcmp(argv[1], "a") == 0 || std::strcmp(argv[1], "b") == 0);
    const bool baseline = argc == 4 && std::strcmp(argv[3], "baseline") == 0;
    if (!songKnown || argc > 4 || (argc == 4 && !baseline)) {
        std::fputs("usage: render-songs a|b SEED [baseline]\n", stderr);
        return 2;
    }
    char* end = nullptr;
    const unsigned long long seed = std::strtoull(argv[2], &end, 10);
    if (*end != '\0' || seed > 0xFFFFFFFFull) {
        std::fprintf(stderr, "render-songs: %s: not a 32-bit seed\n", argv[2]);
        return 2;
    }
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // raw floats: no CR inserted
#endif
    const EmbeddedImage img = argv[1][0] == 'a' ? songImageA() : songImageB();
    const std::vector<uint8_t> image(img.data, img.data + img.size);
    SongRender song;
    if (!song.open(image, std::nullopt, 0xFFFF, uint32_t(seed), baseline)) {
        std::fputs("render-songs: the song image does not parse\n", stderr);
        return 1;
    }
    std::vector<float> block(2 * 4096);
    while (const uint32_t n = song.next(block.data(), 4096))
        if (std::fwrite(block.data(), sizeof(float) * 2, n, stdout) != n) {
            std::fputs("render-songs: standard output: write failed\n", stderr);
            return 1;
        }
    if (std::fflush(stdout) != 0) {
        std::fputs("render-songs: standard output: write failed\n", stderr);
        return 1;
    }
    return 0;
}
