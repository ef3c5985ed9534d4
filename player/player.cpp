/*
 * Drives playback through PlayerState's playing and silent flags around resetPlayer, and turns the
 * sound output's byte position into milliseconds.
 */
#include "player/player.h"

#include "player/sound_port.h"

namespace playtune {

bool openPlayer(PlayerState& p, const uint8_t* image, Engine& engine, SoundPort& sound, void* window) {
    p.engine = &engine;
    p.sound = &sound;
    // A layout that failed to parse is incomplete: nothing may reset from it.
    if (!parseSongImage(image, p.layout)) return false;
    resetPlayer(p);
    p.framesToNextTick = 0;
    p.renderedFrames.store(0);
    p.playing.store(0);
    p.silent.store(1);
    if (!sound.open(renderPlayer, &p, window)) return false;
    sound.setVolume(1.0f);
    return true;
}

void playSong(PlayerState& p) {
    // Silent goes up before the reset, so renderPlayer writes zeros instead of rendering from a
    // half-reset song.
    p.playing.store(0);
    p.silent.store(1);
    resetPlayer(p);
    // Four bytes per frame: 44100 rendered frames mark byte 176400, which is 1000 ms.
    p.startMark = int32_t(p.renderedFrames.load() * 4u);
    p.silent.store(0);
    p.playing.store(1);
}

void stopSong(PlayerState& p) {
    p.playing.store(0);
    p.silent.store(1);
}

void closePlayer(PlayerState& p) { p.sound->close(); }

int32_t streamBytesToMs(int32_t d) { return int32_t(int64_t(d) * 1000 / kStreamBytesPerSecond); }

// The unsigned difference cast to signed goes negative while the position is still behind
// startMark.
int32_t positionMs(PlayerState& p) { return streamBytesToMs(int32_t(p.sound->position() - uint32_t(p.startMark))); }

}  // namespace playtune
