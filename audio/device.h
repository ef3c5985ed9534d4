// The device layer under the sound output: a looping ring of 16-bit stereo
// PCM at 44100 Hz that the device plays on its own, a play cursor into it,
// and region locking with wrap-around. A lost ring (the device dropped its
// stream) is reported and brought back with restore.
#pragma once
#include <cstdint>

namespace playtune {

constexpr uint32_t kRingBytes = 65536;            // 16384 frames, about 371.5 ms
constexpr uint32_t kRingFrames = kRingBytes / 4;  // 2 channels x 16 bits
constexpr int32_t kDeviceSampleRate = 44100;

// The span of a lock as one or two pieces of the ring; the second piece is
// the part wrapped to the ring's start. Unused pieces are null with size 0.
struct RingRegions {
    uint8_t* first;
    uint32_t firstBytes;
    uint8_t* second;
    uint32_t secondBytes;
};

enum class DeviceResult { ok, lost, failed };

struct SoundDevice {
    virtual ~SoundDevice() = default;
    // Opens the default sound device and creates the ring (silent, not yet
    // playing). window is the platform's window handle, or null.
    virtual bool create(void* window) = 0;
    // Locks bytes at offset (wrapping at the ring's end); entire locks the whole ring.
    virtual DeviceResult lock(uint32_t offset, uint32_t bytes, bool entire, RingRegions& regions) = 0;
    virtual DeviceResult unlock(const RingRegions& regions) = 0;
    // Starts looping playback from offset 0.
    virtual bool play() = 0;
    // Ring offset, in bytes, of the audio being heard now.
    virtual DeviceResult playCursor(uint32_t& cursor) = 0;
    // Brings a lost ring back; its contents are whatever they were.
    virtual void restore() = 0;
    // Stops the sound and frees everything create made; safe to call after a failed create.
    virtual void release() = 0;
    // Why the last create failed, one line, for the user.
    virtual const char* lastError() const = 0;
};

}  // namespace playtune
