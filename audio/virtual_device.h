// A sound device with no hardware behind it: the ring lives in memory and
// the play cursor moves only when the test clock says so. Failures and lost
// rings are injected on demand, so every path of the sound output can be
// driven deterministically.
#pragma once
#include <cstdint>
#include <mutex>

#include "audio/device.h"
#include "audio/ring_frontier.h"

namespace playtune {

struct VirtualDevice final : SoundDevice {
    bool create(void* window) override;
    DeviceResult lock(uint32_t offset, uint32_t bytes, bool entire, RingRegions& regions) override;
    DeviceResult unlock(const RingRegions& regions) override;
    bool play() override;
    DeviceResult playCursor(uint32_t& cursor) override;
    void restore() override;
    void release() override;
    const char* lastError() const override;

    // Test clock: the cursor moves forward by bytes, wrapping at the ring's end.
    void advance(uint32_t bytes);
    void setCursor(uint32_t offset);
    // A copy of the 16-bit sample at a ring byte offset.
    int16_t sampleAt(uint32_t offset);
    // The writer of a device that streams the ring itself: reads the next
    // bytes (at most to the ring's end) into out, from the ring where the
    // frontier allows, silence otherwise. True when it read the ring.
    bool writerRead(uint32_t bytes, uint8_t* out);
    uint64_t writerPos = 0;  // stream byte the writer reads next
    uint64_t heard = 0;      // stream byte being heard: the cursor's moves, laps included

    // Injected behaviour.
    bool failCreate = false;
    bool failPlay = false;
    DeviceResult wholeLockResult = DeviceResult::ok;  // the lock at open
    int lostCursorReads = 0;                          // the next n cursor reads report a lost ring
    int lostLocks = 0;                                // the next n span locks report a lost ring
    int failedLocks = 0;                              // the next n span locks fail otherwise

    // What happened.
    int restores = 0;
    int spanLocks = 0;
    bool created = false;
    bool playing = false;
    bool released = false;
    void* window = nullptr;
    uint8_t ring[kRingBytes] = {};

private:
    std::mutex mutex_;  // the test thread moves the cursor while the fill thread reads it
    uint32_t cursor_ = 0;
    uint64_t heardAtRead_ = 0;  // heard at the last cursor reading
    RingFrontier frontier_;
};

}  // namespace playtune
