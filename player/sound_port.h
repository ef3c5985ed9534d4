// The sound output as the player sees it: the player runs against any
// implementation (a device layer, or none at all for offline rendering).
#pragma once
#include <cstdint>

namespace playtune {

// Fills frameCount stereo float frames (left, right), full scale +-1.0.
using RenderCallback = int32_t (*)(void* user, float* buffer, uint32_t frameCount);

struct SoundPort {
    virtual ~SoundPort() = default;
    virtual bool open(RenderCallback callback, void* user, void* window) = 0;
    virtual void close() = 0;
    // Byte offset, in the stream the callback produced since open, of the audio heard now.
    virtual uint32_t position() = 0;
    virtual void setVolume(float volume) = 0;
};

}  // namespace playtune
