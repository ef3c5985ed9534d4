// playtune-dump: what a song image holds (--layout) and the exact event
// streams the scheduler emits, with the frame each falls on (--streams).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "player/player.h"
#include "synth/engine/engine.h"
#include "tools/common/command_line.h"
#include "tools/common/song_source.h"
#include "tools/common/song_trace.h"

using namespace playtune;

namespace {

constexpr const char* kProgram = "playtune-dump";
const char* const kLaneNames[kLaneCount] = {"notes", "programs", "bends", "ctl1", "ctl2",
                                            "ctl3",  "ctl4",     "ctl5",  "ctl6", "ctl7"};

void printLayout(const SongLayout& L) {
    std::printf("ticksPerQuarter %u\ntickDivisor %u\nsongLength %u\ntempo records %u\n", L.ticksPerQuarter,
                L.tickDivisor, L.songLength, L.tempoCount);
    uint32_t t = 0;
    for (uint32_t i = 0; i < L.tempoCount; ++i) {
        const uint8_t* r = L.tempoTrack + i;
        t += readTime24(r, L.tempoCount);
        const uint32_t n = L.tempoCount;
        std::printf("  tempo %u: tick %u, %u us per quarter, time signature %u %u %u\n", i, t,
                    readWord(L.tempoTrack + 3 * n + 4 * i), r[7 * n], r[8 * n], r[9 * n]);
    }
    for (int c = 0; c < 16; ++c) {
        std::printf("channel %2d:", c);
        const ChannelLayout& ch = L.channels[c];
        for (int lane = 0; lane < kLaneCount; ++lane) {
            const uint32_t n = (lane == 0 || ch.lanes[0].count != 0) ? ch.lanes[lane].count : 0;
            std::printf(" %s %u", kLaneNames[lane], n);
        }
        std::printf("\n");
    }
    std::printf("globals %u bytes\npatch map %u bytes\n", L.globalsSize, L.patchMapSize);
    if (!L.speechBlock) {
        std::printf("speech block none\n");
        return;
    }
    const uint32_t size = readWord(L.speechBlock - 4), count = readWord(L.speechBlock);
    std::printf("speech block %u bytes, %u texts\n", size, count);
    for (uint32_t i = 0; i < count; ++i) std::printf("  text %u: \"%s\"\n", i, L.speechTexts[i]);
}

// Every stream the scheduler emits, with the frame it falls on.
void printStreams(const uint8_t* image) {
    const uint64_t end = traceSong(image, [](const PlayerState& p, uint64_t frame) {
        std::printf("tick %u frame %llu:", p.currentTime, (unsigned long long)frame);
        for (uint32_t i = 0; i < p.eventLength; ++i) std::printf(" %02X", p.eventBuffer[i]);
        std::printf("\n");
    });
    std::printf("end frame %llu\n", (unsigned long long)end);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Shows what a song image holds and the exact event streams it plays.", kProgram};
    SongChoice src;
    bool layout = false, streams = false;
    auto* songOpt = app.add_option("--song", src.song, "embedded song: a or b")
                        ->check(CLI::IsMember({"a", "b"}))
                        ->capture_default_str();
    app.add_option("--image", src.image, "song image file instead of an embedded song")->excludes(songOpt);
    app.add_flag("--layout", layout, "print the header, tempo records, lane counts, block sizes and texts");
    app.add_flag("--streams", streams, "print every tick's event stream: tick T frame F: XX .. FD");
    if (int code = parseCommandLine(app, argc, argv, kProgram); code >= 0) return code;
    if (!layout && !streams) layout = true;

    std::vector<uint8_t> image;
    std::string error;
    if (!loadSong(src, image, error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 2;
    }
    if (layout) {
        SongLayout L;
        parseSongImage(image.data(), L);  // checked above
        printLayout(L);
    }
    if (streams) printStreams(image.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
