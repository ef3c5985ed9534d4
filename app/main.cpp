// The player program: banner, the embedded song on the default sound device,
// a spinner in step with the audio heard, Escape to quit.
#include <cstdio>

#include "app/console.h"
#include "app/front_end.h"
#include "audio/platform_device.h"
#include "audio/sound_output.h"
#include "player/player.h"
#include "songs/songs.h"
#include "synth/engine/engine.h"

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

}  // namespace

int main() {
    using namespace playtune;
    consoleStart();
    for (const char* text : kBannerTexts) writeText(text);
    void* window = consoleWindow();

    SoundOutputPort port(output, device);
    const EmbeddedImage image = PLAYTUNE_SONG_IMAGE();
    if (!openPlayer(player, image.data, engine, port, window)) {
        consoleRestore();
        // The sound output says which of its steps failed; when it has
        // nothing to say, it was never opened: the song came first.
        if (output.failure[0] != '\0') {
            std::fputs(PLAYTUNE_PROGRAM ": ", stderr);
            std::fputs(output.failure, stderr);
            std::fputs("\n", stderr);
        } else {
            std::fputs(PLAYTUNE_PROGRAM ": the embedded song image cannot be read\n", stderr);
        }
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
