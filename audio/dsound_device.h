// The DirectSound device layer: one device object at priority cooperative
// level, a primary buffer used only to set the device's format, and a
// looping 65536-byte secondary buffer that is the ring.
#pragma once
#include <cstdint>

#include "audio/device.h"

struct IDirectSound;
struct IDirectSoundBuffer;

namespace playtune {

struct DirectSoundDevice final : SoundDevice {
    ~DirectSoundDevice() override { release(); }

    // window: the window for the cooperative level (an HWND).
    bool create(void* window) override;
    DeviceResult lock(uint32_t offset, uint32_t bytes, bool entire, RingRegions& regions) override;
    DeviceResult unlock(const RingRegions& regions) override;
    bool play() override;
    DeviceResult playCursor(uint32_t& cursor) override;
    void restore() override;
    void release() override;
    const char* lastError() const override { return error_; }

private:
    bool fail(const char* what, long result);

    IDirectSound* device_ = nullptr;
    IDirectSoundBuffer* primary_ = nullptr;
    IDirectSoundBuffer* ring_ = nullptr;
    char error_[128] = {};
};

}  // namespace playtune
