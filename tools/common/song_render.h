// A song rendered offline through exactly the player's path (open, play,
// then render requests), block by block: the render tool writes the blocks,
// the dump tool measures them.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "player/offline_sound.h"
#include "player/scheduler.h"
#include "synth/voice/simd.h"

namespace playtune {

constexpr uint32_t kRenderRate = 44100;
constexpr uint32_t kTailFrames = 5 * kRenderRate;  // after the song's end, for the tails

class SongRender {
public:
    // image must have passed the checked loader and outlive the render.
    // length: frames to render (default: the song's end plus kTailFrames);
    // audible: bit set of the channels heard (the others still run, muted);
    // seed: of every noise and random generator (default: the cycle counter);
    // baselineSimd: the baseline SIMD set even where the processor has a wider.
    bool open(const std::vector<uint8_t>& image, std::optional<uint64_t> length, uint32_t audible,
              std::optional<uint32_t> seed, bool baselineSimd = false);
    SongRender();
    ~SongRender();
    // Renders up to maxFrames interleaved stereo frames into out; 0 at the end.
    uint32_t next(float* out, uint32_t maxFrames);
    uint64_t done() const { return done_; }
    // The SIMD set the engine renders with (after open).
    SimdSet simd() const;

private:
    static void onTick(PlayerState& p, void* user);

    std::unique_ptr<Engine> engine_;  // large: on the heap
    std::unique_ptr<PlayerState> player_;
    OfflineSound sound_;
    std::optional<uint64_t> length_;
    uint64_t done_ = 0;
    uint64_t endFrame_ = 0;
    bool ended_ = false;
    bool open_ = false;
};

}  // namespace playtune
