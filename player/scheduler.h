// The event scheduler: turns the song's lanes into EventStreams placed at
// exact sample frames, with integer tick-to-frame arithmetic.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "songformat/song_image.h"
#include "songformat/tick_frames.h"

namespace playtune {

struct Engine;
struct SoundPort;

constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
constexpr int32_t kPlayerSampleRate = 44100;
constexpr int kEventBufferSize = 4096;

struct LaneCursor {
    const uint8_t* readPos;  // column 0 of the next unread record
    uint32_t index;          // records consumed
    uint32_t nextTime;       // absolute tick of the next record, valid while index < count
    uint8_t acc[2];          // last decoded values (delta decoding)
};

// Every member starts zero (resetPlayer sets the song's starting values),
// so that a player's static PlayerState is zero-filled memory instead of
// 12 KB of the program file.
struct PlayerState {
    SongLayout layout;
    std::atomic<uint32_t> playing{0};  // shared with the fill thread, one word each
    std::atomic<uint32_t> silent{0};
    uint32_t currentTime = 0;
    uint32_t nextEventTime = 0;
    uint32_t tempoNextTime = 0;
    uint32_t tempoIndex = 0;
    uint32_t tempoFactor = 0;
    std::array<std::array<LaneCursor, kLaneCount>, 16> lanes{};
    std::atomic<uint32_t> renderedFrames{0};
    uint32_t framesToNextTick = 0;
    uint32_t remainderAcc = 0;
    int32_t startMark = 0;
    uint8_t eventBuffer[kEventBufferSize] = {};
    uint32_t eventLength = 0;  // bytes of the last stream, terminator included

    // Called by renderPlayer right after each tick (tools trace the song with
    // it; the players leave it null). renderedFrames then counts the frames before the tick.
    void (*tickHook)(PlayerState& p, void* user) = nullptr;
    void* tickHookUser = nullptr;

    Engine* engine = nullptr;  // the engine the player drives
    SoundPort* sound = nullptr;
};

void resetPlayer(PlayerState& p);
void playTick(PlayerState& p);
// The render callback; user is the PlayerState.
int32_t renderPlayer(void* user, float* buffer, uint32_t frameCount);
// Frames between the tick just played and the next one, by the image's
// clock (songformat/tick_frames); advances remainderAcc.
uint32_t tickGapFrames(PlayerState& p);

}  // namespace playtune
