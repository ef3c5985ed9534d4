// The web page's door into the engine: the same player, scheduler and engine
// as the console players, driven from JavaScript. One instance runs in the
// audio worklet (live playback), another on the page (the offline render and
// the spinner's arithmetic). Everything is static: nothing is allocated after
// the module starts, so the worklet's audio path never allocates.
#include <cstdint>

#include "app/front_end.h"
#include "player/offline_sound.h"
#include "player/player.h"
#include "songs/songs.h"
#include "synth/engine/engine.h"
#include "synth/voice/dsp.h"

#ifndef PLAYTUNE_SONG_IMAGE
#define PLAYTUNE_SONG_IMAGE songImageA
#endif

#define PLAYTUNE_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

using namespace playtune;

// The worklet asks for one render quantum at a time; the offline render for
// larger blocks (any request size gives the same frames).
constexpr uint32_t kMaxRequestFrames = 4096;

PlayerState player;
Engine engine;
// The page pulls the frames itself, as the offline tools do: the worklet's
// process() is this door's sound output.
OfflineSound sound;
float frames[2 * kMaxRequestFrames];

}  // namespace

// Parses the embedded song and opens the player, silent. With seeded set,
// every noise and random generator starts from seed (as the render tool's
// --seed does); otherwise from the clock. Returns 1 on success.
PLAYTUNE_EXPORT int32_t ptOpen(int32_t seeded, uint32_t seed) {
    engine.seeds = {seeded != 0, seed};
    return openPlayer(player, PLAYTUNE_SONG_IMAGE().data, engine, sound, nullptr) ? 1 : 0;
}

// Starts the song from its beginning; returns the frames rendered before it
// (the start mark in frames).
PLAYTUNE_EXPORT uint32_t ptPlay() {
    playSong(player);
    return uint32_t(player.startMark) / 4u;
}

PLAYTUNE_EXPORT void ptStop() { stopSong(player); }

// Renders frameCount (at most ptMaxFrames) interleaved stereo frames into
// the buffer at ptFrames.
PLAYTUNE_EXPORT void ptRender(uint32_t frameCount) {
    if (frameCount > kMaxRequestFrames) frameCount = kMaxRequestFrames;
    renderPlayer(&player, frames, frameCount);
}

PLAYTUNE_EXPORT float* ptFrames() { return frames; }
PLAYTUNE_EXPORT uint32_t ptMaxFrames() { return kMaxRequestFrames; }

// The banner texts in the console's order, and the spinner's glyphs.
PLAYTUNE_EXPORT uint32_t ptBannerCount() { return sizeof(kBannerTexts) / sizeof(kBannerTexts[0]); }
PLAYTUNE_EXPORT const char* ptBannerText(uint32_t i) { return i < ptBannerCount() ? kBannerTexts[i] : ""; }
PLAYTUNE_EXPORT const char* ptSpinnerGlyph(uint32_t i) { return kSpinnerGlyphs[i & 3]; }

// The glyph for a heard position given in frames since the song's start
// (negative while earlier audio still plays): the console's arithmetic on
// the same byte distance.
PLAYTUNE_EXPORT int32_t ptSpinnerIndex(int32_t framesHeard) {
    const int32_t bytes = int32_t(uint32_t(framesHeard) * 4u);
    return spinnerIndex(streamBytesToMs(bytes));
}
