// A sound port without a device: the caller pulls frames through
// renderPlayer itself (offline rendering, tests, benchmarks).
#pragma once
#include "player/sound_port.h"

namespace playtune {

struct OfflineSound final : SoundPort {
    bool open(RenderCallback, void*, void*) override { return true; }
    void close() override {}
    uint32_t position() override { return pos; }
    void setVolume(float) override {}
    uint32_t pos = 0;  // what position() reports
};

}  // namespace playtune
