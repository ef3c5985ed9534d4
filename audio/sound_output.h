// Streaming sound output: a looping 65536-byte ring of 16-bit stereo PCM
// kept playing on a sound device, refilled by the fill thread with exactly
// the span the play cursor has crossed since the previous pass, and the
// position of the byte being heard in the stream the callback produced.
#pragma once
#include <atomic>
#include <cstdint>

#include "audio/device.h"
#include "audio/platform_sync.h"
#include "player/sound_port.h"

namespace playtune {

constexpr uint32_t kStreamStart = 0xFFFF0000u;  // -65536: the ring's initial silence comes first
constexpr uint32_t kLateLimit = 16384;          // bytes past the last fill at which the fill counts as late
constexpr uint32_t kFillStep = 32;              // fills move in steps of 8 frames
constexpr int kFillWaitMs = 21;
constexpr int kCloseWaitMs = 1000;
constexpr int kMaxRestores = 16;  // per pass; then the pass gives up and frees the lock

// manual: open starts no fill thread; the caller runs fillPass (tests).
enum class FillMode { thread, manual };

struct SoundOutput {
    SoundDevice* device = nullptr;
    bool deviceCreated = false;
    RenderCallback callback = nullptr;
    void* user = nullptr;
    std::atomic<float> gain{0.0f};      // float sample to 16-bit value: volume x 32768
    std::atomic<uint32_t> stopFlag{0};  // nonzero asks the fill thread to end
    WorkerThread thread;                // the fill thread
    bool threadStarted = false;
    RingRegions regions{};    // the ring regions of the current fill
    uint32_t fillCursor = 0;  // play cursor as read by the current pass
    uint32_t writePos = 0;    // ring offset of the next fill, multiple of 32
    WakeEvent wakeEvent;      // nothing signals it in this system, so waits run out
    bool eventCreated = false;
    OutputLock lock;  // serialises passes and position queries
    bool lockCreated = false;
    uint32_t queryCursor = 0;   // play cursor as read by soundPosition
    uint32_t writtenBytes = 0;  // bytes handed to the ring since open, from -65536
    uint32_t lastPosition = 0;
    float floatBuffer[kRingFrames * 2] = {};  // the callback's output; the largest fill is 16376 frames
    char failure[320] = {};                   // what made the last open fail, one line; empty otherwise
};

// Opens the device, fills the ring with silence, starts it looping and
// starts the fill thread. On failure everything made is released and
// s.failure says which step failed and why.
bool openSoundOutput(SoundOutput& s, SoundDevice& device, RenderCallback callback, void* user, void* window,
                     FillMode mode = FillMode::thread);
// Ends the fill thread (waiting at most 1000 ms) and releases the device.
void closeSoundOutput(SoundOutput& s);
// Byte offset, in the callback's output stream since open, of the audio heard now.
uint32_t soundPosition(SoundOutput& s);
void setSoundVolume(SoundOutput& s, float volume);
// The fill thread's body: a pass every 21 ms until stopFlag is set.
void fillThread(SoundOutput& s);
// One pass: refill the span the play cursor has crossed.
void fillPass(SoundOutput& s);

// The sound output as the player's SoundPort, on a given device.
struct SoundOutputPort final : SoundPort {
    SoundOutputPort(SoundOutput& output, SoundDevice& device) : output(output), device(device) {}
    bool open(RenderCallback callback, void* user, void* window) override {
        return openSoundOutput(output, device, callback, user, window);
    }
    void close() override { closeSoundOutput(output); }
    uint32_t position() override { return soundPosition(output); }
    void setVolume(float volume) override { setSoundVolume(output, volume); }

    SoundOutput& output;
    SoundDevice& device;
};

}  // namespace playtune
