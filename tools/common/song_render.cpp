/*
 * Drives an offline render of a song. open builds a fresh engine and player state, opens the
 * player on the image and starts the song. next then renders blocks up to a target frame. A tick
 * hook records the frame where playback stops, and next turns that into an end point that leaves
 * room for a tail.
 */
#include "tools/common/song_render.h"

#include <algorithm>

#include "player/player.h"
#include "synth/engine/engine.h"

namespace playtune {

bool SongRender::open(const std::vector<uint8_t>& image, std::optional<uint64_t> length, uint32_t audible,
                      std::optional<uint32_t> seed, bool baselineSimd) {
    engine_ = std::make_unique<Engine>();
    if (seed) engine_->seeds = {true, *seed};
    engine_->baselineSimd = baselineSimd;
    player_ = std::make_unique<PlayerState>();
    length_ = length;
    // On failure open_ stays false, so the destructor neither stops nor closes the player.
    if (!openPlayer(*player_, image.data(), *engine_, sound_, nullptr)) return false;
    open_ = true;
    // Outside the engine state, so the resets of openPlayer and playSong keep it.
    engine_->audibleChannels = audible;
    player_->tickHook = onTick;
    player_->tickHookUser = this;
    playSong(*player_);
    return true;
}

SongRender::SongRender() = default;

SongRender::~SongRender() {
    if (!open_) return;
    stopSong(*player_);
    closePlayer(*player_);
}

// The song ends at the tick where the player stops playing.
void SongRender::onTick(PlayerState& p, void* user) {
    auto* r = static_cast<SongRender*>(user);
    // Only the first stopped tick counts, so endFrame_ is the rendered frame count at the moment
    // playback stopped.
    if (!r->ended_ && !p.playing.load()) {
        r->ended_ = true;
        r->endFrame_ = p.renderedFrames.load();
    }
}

SimdSet SongRender::simd() const { return engine_->s.simd; }

uint32_t SongRender::next(float* out, uint32_t maxFrames) {
    // An explicit length wins. Otherwise the target stays unbounded until the end is seen, then
    // becomes end plus kTailFrames: an end at 100000 gives 100000 + 220500 = 320500 frames.
    const uint64_t target = length_ ? *length_ : (ended_ ? endFrame_ + kTailFrames : UINT64_MAX);
    if (done_ >= target) return 0;
    // With 1000 frames left and maxFrames 4096, n is 1000, and the next call returns 0.
    const uint32_t n = uint32_t(std::min<uint64_t>(maxFrames, target - done_));
    renderPlayer(player_.get(), out, n);
    done_ += n;
    return n;
}

}  // namespace playtune
