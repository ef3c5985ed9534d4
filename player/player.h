// Player control: open the song, start it, read how much of it has been
// heard, stop it, close it.
#pragma once
#include <cstdint>

#include "player/scheduler.h"

namespace playtune {

constexpr int32_t kStreamBytesPerSecond = 176400;  // 44100 frames of 2 x 16-bit samples

// Parses the image, resets the song and opens the sound output with
// renderPlayer. Returns false when the image does not parse or the sound
// output does not open (the player is then unusable).
bool openPlayer(PlayerState& p, const uint8_t* image, Engine& engine, SoundPort& sound, void* window);
void playSong(PlayerState& p);
void stopSong(PlayerState& p);
void closePlayer(PlayerState& p);
// Milliseconds of song audio heard since playSong; negative while earlier audio still plays.
int32_t positionMs(PlayerState& p);
// The same arithmetic on a byte distance d (position minus startMark).
int32_t streamBytesToMs(int32_t d);

}  // namespace playtune
