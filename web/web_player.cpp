// The web page's door into the engine: the same player, scheduler and engine
// as the console players, driven from JavaScript. It carries no song: the
// page hands it the payload playtune-pack inlined (banner texts, image and
// trailer, the bytes a packed program carries behind itself), which the
// payload reader checks, image and all, before anything is shown or played.
// One instance runs in the audio worklet (live playback), another on the
// page (the banner, the offline render and the spinner's arithmetic). The
// payload's buffer is taken once, before any sound; after that nothing is
// allocated, so the worklet's audio path never allocates.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/front_end.h"
#include "player/offline_sound.h"
#include "player/payload.h"
#include "player/player.h"
#include "synth/engine/engine.h"
#include "synth/voice/dsp.h"

#define PLAYTUNE_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

using namespace playtune;

// The worklet asks for one render quantum at a time; the offline render for
// larger blocks (any request size gives the same frames).
constexpr uint32_t kMaxRequestFrames = 4096;
// The largest payload the payload reader accepts: a trailer, a banner and an image at their limits.
constexpr uint32_t kMaxPayloadBytes = kMaxBannerBytes + kMaxPayloadImageBytes + kPayloadTrailerSize;

uint8_t* payload = nullptr;
uint32_t payloadCapacity = 0;
PayloadView song;
bool loaded = false;
std::string loadError;

PlayerState player;
Engine engine;
// The page pulls the frames itself, as the offline tools do: the worklet's
// process() is this door's sound output.
OfflineSound sound;
float frames[2 * kMaxRequestFrames];

}  // namespace

// A buffer for a payload of size bytes, to be filled before ptLoad; null
// when it is larger than any payload can be or memory runs out.
PLAYTUNE_EXPORT uint8_t* ptPayload(uint32_t size) {
    if (size == 0 || size > kMaxPayloadBytes || loaded) return nullptr;
    if (size > payloadCapacity) {
        std::free(payload);
        payload = static_cast<uint8_t*>(std::malloc(size));
        payloadCapacity = payload != nullptr ? size : 0;
    }
    return payload;
}

// Checks the size bytes in the payload buffer: trailer, checksum, banner
// texts and image. Returns 1 when the song can be played; otherwise
// ptLoadError says why, and nothing else works.
PLAYTUNE_EXPORT int32_t ptLoad(uint32_t size) {
    if (size > payloadCapacity) {
        loadError = "it was not handed over whole";
        return 0;
    }
    static const uint8_t nothing = 0;  // an empty payload has no buffer: the reader finds no trailer
    loaded = readPayload(size > 0 ? payload : &nothing, size, song, loadError);
    return loaded ? 1 : 0;
}

PLAYTUNE_EXPORT const char* ptLoadError() { return loadError.c_str(); }

// Opens the player on the loaded song, silent. With seeded set, every noise
// and random generator starts from seed (as the render tool's --seed does);
// otherwise from the clock. Returns 1 on success.
PLAYTUNE_EXPORT int32_t ptOpen(int32_t seeded, uint32_t seed) {
    if (!loaded) return 0;
    engine.seeds = {seeded != 0, seed};
    return openPlayer(player, song.image, engine, sound, nullptr) ? 1 : 0;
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

// The loaded song's banner texts in the console's order, and the spinner's glyphs.
PLAYTUNE_EXPORT uint32_t ptBannerCount() { return loaded ? song.bannerCount : 0; }
PLAYTUNE_EXPORT const char* ptBannerText(uint32_t i) { return i < ptBannerCount() ? song.banner[i] : ""; }
PLAYTUNE_EXPORT const char* ptSpinnerGlyph(uint32_t i) { return kSpinnerGlyphs[i & 3]; }

// The glyph for a heard position given in frames since the song's start
// (negative while earlier audio still plays): the console's arithmetic on
// the same byte distance.
PLAYTUNE_EXPORT int32_t ptSpinnerIndex(int32_t framesHeard) {
    const int32_t bytes = int32_t(uint32_t(framesHeard) * 4u);
    return spinnerIndex(streamBytesToMs(bytes));
}

// Frames from a heard position to the next one whose glyph differs (at most
// a second's worth): the page looks again only when the spinner is due to
// turn, four times a second, instead of polling.
PLAYTUNE_EXPORT int32_t ptSpinnerFramesToTurn(int32_t framesHeard) {
    constexpr int32_t kLongestLook = 44100;
    const int32_t now = ptSpinnerIndex(framesHeard);
    int32_t n = 1;
    while (n < kLongestLook && ptSpinnerIndex(int32_t(uint32_t(framesHeard) + uint32_t(n))) == now) ++n;
    return n;
}
