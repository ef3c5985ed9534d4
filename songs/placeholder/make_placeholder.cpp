// Writes a small placeholder song image (A, or its revision B) until the
// real song sources are compiled: every channel on its own program, a few
// bars of notes, the example global block and a short phoneme text.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/image/image_writer.h"

using namespace playtune;

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "a") != 0 && std::strcmp(argv[1], "b") != 0)) {
        std::fprintf(stderr, "usage: playtune-make-placeholder a|b OUT.img\n");
        return 2;
    }
    const bool revision = argv[1][0] == 'b';
    SongSpec s;
    s.ticksPerQuarter = 128;
    s.tempos.push_back({0, 371519});
    for (int c = 0; c < 16; ++c) {
        ChannelEvents& ch = s.channels[c];
        ch.programs.push_back({0, uint8_t(c)});
        const uint8_t root = uint8_t(40 + (c % 12) * 3);
        for (int bar = 0; bar < 4; ++bar) {
            uint32_t t = uint32_t(bar * 512 + c * 16);
            if (revision && bar == 2) t -= 1;  // a share of the events one tick earlier
            ch.notes.push_back({t, uint8_t(root + bar * 2), 100});
            ch.notes.push_back({t + 200, uint8_t(root + bar * 2), 0});
        }
    }
    s.channels[0].controllers[0] = {{0, 20}, {512, 60}, {1024, 100}};
    s.channels[15].controllers[3] = {{0, 64}};
    s.channels[15].controllers[4] = {{0, 64}};
    if (revision) {
        s.channels[4].notes.push_back({1300, 60, 90});
        s.channels[4].notes.push_back({1382, 60, 0});
    }
    s.globals = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64};

    std::vector<PatchSpec> patches(16);
    for (int p = 0; p < 16; ++p) {
        PatchSpec& patch = patches[p];
        patch.voice.fill(64);
        patch.voice[2] = uint8_t(p % 6);   // oscillator 1 mode
        patch.voice[7] = 100;              // oscillator 1 level
        patch.voice[13] = 0;
        patch.voice[19] = 0;
        patch.voice[20] = 0;               // filter 1 off
        patch.voice[28] = 0;               // distortion off
        patch.voice[32] = 8;               // envelope 1: quick attack, sustain, medium release
        patch.voice[34] = 100;
        patch.voice[36] = 40;
        patch.voice[37] = 127;
        patch.channel.fill(0);
        patch.channel[0] = 100;            // channel level
        patch.maxPolyphony = 4;
        patch.mods.push_back({0, 96, 37}); // velocity on the amplitude level
    }
    s.patchMap = writePatchMap(patches);
    s.texts = {"!hh eh l ow !w er l d"};

    std::vector<uint8_t> bytes = writeSongImage(s);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
