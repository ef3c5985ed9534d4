// playtune-dump: what a song image holds (--layout), the exact event
// streams the scheduler emits with the frame each falls on (--streams), and
// a picture of the song (--picture).
#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "player/player.h"
#include "synth/engine/engine.h"
#include "tools/common/command_line.h"
#include "songformat/output_file.h"
#include "tools/common/param_reference.h"
#include "tools/common/song_source.h"
#include "player/song_trace.h"
#include "tools/dump/picture.h"
#include "songformat/song_compiler.h"

using namespace playtune;

namespace {

constexpr const char* kProgram = "playtune-dump";
// Lane names in lane index order; index 0 is the notes lane, which printLayout treats differently
// from the rest.
const char* const kLaneNames[kLaneCount] = {"notes", "programs", "bends", "ctl1", "ctl2",
                                            "ctl3",  "ctl4",     "ctl5",  "ctl6", "ctl7"};

// Prints the layout that parseSongImage filled in: the header fields, each tempo record at its
// absolute tick, the lane counts of all 16 channels, the block sizes and the speech texts.
void printLayout(const SongLayout& L) {
    std::printf("ticksPerQuarter %u\ntickDivisor %u\nsongLength %u\ntempo records %u\n", L.ticksPerQuarter,
                L.tickDivisor, L.songLength, L.tempoCount);
    // Record times are deltas, so t sums them into absolute ticks: deltas 0, 960 and 480 print as
    // ticks 0, 960 and 1440.
    uint32_t t = 0;
    for (uint32_t i = 0; i < L.tempoCount; ++i) {
        const uint8_t* r = L.tempoTrack + i;
        t += readTime24(r, L.tempoCount);
        // The track holds each field for all n records before the next field: record i's
        // microseconds-per-quarter word is at 3n + 4i and its three time-signature bytes at 7n +
        // i, 8n + i and 9n + i, which is why r (the track plus i) is indexed in multiples of n.
        const uint32_t n = L.tempoCount;
        std::printf("  tempo %u: tick %u, %u us per quarter, time signature %u %u %u\n", i, t,
                    readWord(L.tempoTrack + 3 * n + 4 * i), r[7 * n], r[8 * n], r[9 * n]);
    }
    for (int c = 0; c < 16; ++c) {
        std::printf("channel %2d:", c + 1);  // counted 1..16, as everywhere a user reads
        const ChannelLayout& ch = L.channels[c];
        for (int lane = 0; lane < kLaneCount; ++lane) {
            // A channel whose notes lane is empty prints 0 for every other lane, whatever counts
            // those lanes hold.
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
    // The block's byte size is the word just before it; its first word is the text count.
    const uint32_t size = readWord(L.speechBlock - 4), count = readWord(L.speechBlock);
    std::printf("speech block %u bytes, %u texts\n", size, count);
    for (uint32_t i = 0; i < count; ++i) std::printf("  text %u: \"%s\"\n", i, L.speechTexts[i]);
}

// Every stream the scheduler emits, with the frame it falls on.
void printStreams(const uint8_t* image) {
    // traceSong calls the lambda once per emitted stream, with the stream in the state's
    // eventBuffer and the frame it falls on, and returns the song's end frame.
    const uint64_t end = traceSong(image, [](const PlayerState& p, uint64_t frame) {
        std::printf("tick %u frame %llu:", p.currentTime, (unsigned long long)frame);
        for (uint32_t i = 0; i < p.eventLength; ++i) std::printf(" %02X", p.eventBuffer[i]);
        std::printf("\n");
    });
    std::printf("end frame %llu\n", (unsigned long long)end);
}

// Program number -> patch name from a song file's [patch.NAME] tables.
std::map<int, std::string> programNames(const std::string& tomlPath) {
    // A parse error leaves the map empty, because parse_file throws before any name is added.
    std::map<int, std::string> names;
    try {
        const toml::table song = toml::parse_file(tomlPath);
        // Patches without an integer program key are skipped; the value is narrowed to int, and
        // emplace keeps the first name for a program number that several patches share.
        if (const toml::table* patches = song["patch"].as_table())
            for (const auto& [name, patch] : *patches)
                if (const auto program = patch.at_path("program").value<int64_t>())
                    names.emplace(int(*program), std::string(name.str()));
    } catch (const toml::parse_error&) {
        // The compiler has read the same file already and said what is wrong.
    }
    return names;
}

}  // namespace

// Exit codes: parseCommandLine's own code when it ends the run early, 2 when the song cannot be
// loaded, 1 when standard output or the picture cannot be written, otherwise 0.
static int run(int argc, char** argv) {
    CLI::App app{"Shows what a song image holds, the exact event streams it plays, and a picture of it.", kProgram};
    SongChoice src;
    std::string toml, picture;
    bool layout = false, streams = false, audio = false, params = false;
    // --song, --image and --toml exclude each other, so at most one names the source; with none
    // given, src.song keeps its default.
    auto* songOpt = app.add_option("--song", src.song, "embedded song: a or b")
                        ->check(CLI::IsMember({"a", "b"}))
                        ->capture_default_str();
    auto* imageOpt =
        app.add_option("--image", src.image, "song image file instead of an embedded song")->excludes(songOpt);
    auto* tomlOpt = app.add_option("--toml", toml,
                                   "song file (TOML + MIDI) to compile and show instead; the picture then names each "
                                   "channel's patches")
                        ->excludes(songOpt)
                        ->excludes(imageOpt);
    auto* layoutOpt = app.add_flag("--layout", layout,
                                   "print the header, tempo records, lane counts, block sizes and texts "
                                   "(the default when nothing else is asked for)");
    auto* streamsOpt = app.add_flag("--streams", streams, "print every tick's event stream: tick T frame F: XX .. FD");
    auto* pictureOpt = app.add_option("--picture", picture,
                                      "write an SVG picture: one row per channel that plays (piano roll), "
                                      "bars, seconds, tempo changes, the syllables of channel 16; - for "
                                      "standard output");
    // --audio only changes the picture, so it is refused without --picture.
    app.add_flag("--audio", audio, "with --picture: render the song (seed 1) and draw its loudness, RMS per 400 ms")
        ->needs(pictureOpt);
    // The reference needs no song, so --params cannot be combined with any song or output option.
    app.add_flag("--params", params,
                 "print the parameter reference (docs/parameters.md) as Markdown: every parameter with its "
                 "range, default, meaning and values, the modulation sources, the singing channel; no song is read")
        ->excludes(songOpt)
        ->excludes(imageOpt)
        ->excludes(tomlOpt)
        ->excludes(layoutOpt)
        ->excludes(streamsOpt)
        ->excludes(pictureOpt);
    // A non-negative code ends the run with that code; a negative one means carry on.
    if (int code = parseCommandLine(app, argc, argv, kProgram); code >= 0) return code;
    if (params) {
        const std::string page = parameterReference();
        std::fwrite(page.data(), 1, page.size(), stdout);
        // The flush result decides the exit code, so an output error that only shows when the
        // buffer is written still gives 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // --layout is implied only when nothing else is asked for; --streams or --picture alone leaves
    // it off.
    if (!layout && !streams && picture.empty()) layout = true;

    std::vector<uint8_t> image;
    std::vector<std::string> errors;
    std::string error;
    // loadSong takes the song file from src, so the --toml path is copied in first.
    src.toml = toml;
    if (!loadSong(src, image, errors)) {
        for (const std::string& e : errors) std::fprintf(stderr, "%s: %s\n", kProgram, e.c_str());
        return 2;
    }
    PictureOptions options;
    if (!toml.empty()) {
        options.programNames = programNames(toml);
        options.title = toml;
    } else {
        options.title = src.image.empty() ? "song " + src.song : src.image;
    }
    if (layout) {
        SongLayout L;
        parseSongImage(image.data(), L);  // checked above
        printLayout(L);
    }
    if (streams) printStreams(image.data());
    // Flushing here keeps the text ahead of an SVG sent to standard output with "-", and a failed
    // flush stops before any picture is written.
    if (std::fflush(stdout) != 0) return 1;
    if (!picture.empty()) {
        options.loudness = audio;
        const std::string svg = songPicture(image, options);
        if (!writeOutputFile(picture, svg.data(), svg.size(), error)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv) { return runTool(kProgram, run, argc, argv); }
