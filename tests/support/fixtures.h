// Small song fixtures built with the image writer, and a player wired to an
// engine without a sound device.
#pragma once
#include <memory>
#include <vector>

#include "player/player.h"
#include "player/offline_sound.h"
#include "synth/engine/engine.h"
#include "songformat/image_writer.h"

namespace playtune::test {

// The example global block of song A.
extern const uint8_t kExampleGlobals[kGlobalParamCount];

// An engine driven directly: patches in, event streams in, frames out.
struct EngineHarness {
    std::unique_ptr<Engine> e = std::make_unique<Engine>();
    std::vector<uint8_t> patchMap;

    // initEngine with these patches, then the example global block.
    void start(const std::vector<PatchData>& patches, int32_t sampleRate = 44100);
    // One EventStream of these bytes (the terminator is added).
    void events(std::initializer_list<uint8_t> bytes);
    std::vector<float> render(int frames);
};

// A song with the example global block and simple patches: program p is
// patch p of `patches` (default: 16 plain patches).
SongData basicSong();
std::vector<PatchData> plainPatches(int count = 16);

// Engine and player on the heap (the engine is large), opened and playing.
struct OfflinePlayer {
    std::vector<uint8_t> image;
    std::unique_ptr<Engine> engine = std::make_unique<Engine>();
    std::unique_ptr<PlayerState> player = std::make_unique<PlayerState>();
    OfflineSound sound;

    explicit OfflinePlayer(std::vector<uint8_t> bytes, SeedSource seeds = {});
    std::vector<float> render(uint32_t frames, uint32_t request = 4096);
};

}  // namespace playtune::test
