// The player program: banner, the song on the default sound device, a
// spinner in step with the audio heard, Escape to quit. Built two ways from
// this one file: with a song image and banner compiled in (playtune-a,
// playtune-b), or as a stub that takes both from the end of its own program
// file, where playtune-pack puts them (PLAYTUNE_PACKED).
#include <cstdio>
#include <iterator>

#include "app/console.h"
#include "app/front_end.h"
#include "audio/platform_device.h"
#include "audio/sound_output.h"
#include "player/player.h"
#include "synth/engine/engine.h"
#ifdef PLAYTUNE_PACKED
#include <string>

#include "app/packed_song.h"
#else
#include "songs/songs.h"
#endif

#ifndef PLAYTUNE_PROGRAM
#define PLAYTUNE_PROGRAM "playtune"
#endif
#ifndef PLAYTUNE_SONG_IMAGE
#define PLAYTUNE_SONG_IMAGE songImageA
#endif

namespace {

// One static record per module, for the whole process.
playtune::PlayerState player;
playtune::Engine engine;
playtune::SoundOutput output;
playtune::PlatformSoundDevice device;

// What this program plays and shows, and the name its messages start with.
struct ProgramSong {
    const char* name = PLAYTUNE_PROGRAM;
    const char* const* banner = nullptr;
    int bannerCount = 0;
    const uint8_t* image = nullptr;
};

void printError(const char* name, const char* what) {
    std::fputs(name, stderr);
    std::fputs(": ", stderr);
    std::fputs(what, stderr);
    std::fputs("\n", stderr);
}

#ifdef PLAYTUNE_PACKED
playtune::PackedSong packed;

// A packed program goes by its own file's name: its user named it.
std::string packedName;

bool loadSong(int argc, char** argv, ProgramSong& song) {
    packedName = playtune::ownProgramName(argc, argv);
    if (!packedName.empty()) song.name = packedName.c_str();
    std::string error;
    if (!playtune::loadPackedSong(packed, error)) {
        printError(song.name, error.c_str());
        return false;
    }
    song.banner = packed.view.banner;
    song.bannerCount = int(packed.view.bannerCount);
    song.image = packed.view.image;
    return true;
}
#else
bool loadSong(int, char**, ProgramSong& song) {
    song.banner = playtune::kBannerTexts;
    song.bannerCount = int(std::size(playtune::kBannerTexts));
    song.image = playtune::PLAYTUNE_SONG_IMAGE().data;
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace playtune;
    ProgramSong song;
    if (!loadSong(argc, argv, song)) return 1;
    consoleStart();
    for (int i = 0; i < song.bannerCount; ++i) writeText(song.banner[i]);
    void* window = consoleWindow();

    SoundOutputPort port(output, device);
    if (!openPlayer(player, song.image, engine, port, window)) {
        consoleRestore();
        // The sound output says which of its steps failed; when it has
        // nothing to say, it was never opened: the song came first.
        printError(song.name, output.failure[0] != '\0' ? output.failure : "the embedded song image cannot be read");
        consoleExit(1);
    }
    playSong(player);

    while (!consoleEscape() && !consoleStopRequested()) {
        const int32_t ms = positionMs(player);
        writeText(kSpinnerGlyphs[spinnerIndex(ms)]);
        writeText(kCarriageReturn);
        consoleSleepMs(kLoopSleepMs);
    }

    stopSong(player);
    closePlayer(player);
    consoleRestore();
    consoleExit(0);
}
