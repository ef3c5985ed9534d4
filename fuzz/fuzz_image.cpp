// A song image from outside: the checked loader decides, and an image it
// accepts has every event stream traced (as playtune-dump --streams does)
// and is played for a bounded number of frames (as playtune-render does).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "player/offline_sound.h"
#include "player/player.h"
#include "synth/engine/engine.h"
#include "player/song_trace.h"

using namespace playtune;

namespace {

constexpr uint32_t kRenderFrames = 8192;   // enough for several internal frames and ticks, short per input
constexpr uint32_t kRequestFrames = 1000;  // not a multiple of the engine's internal frame

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    if (!checkSongImage(data, size, error)) return 0;
    static auto engine = std::make_unique<Engine>();  // large: made once, reset by every open
    auto player = std::make_unique<PlayerState>();
    OfflineSound sound;
    fuzz::require(openPlayer(*player, data, *engine, sound, nullptr), "an image the checked loader accepts opens");
    uint64_t streamBytes = 0;
    traceSong(data, [&](const PlayerState& p, uint64_t) { streamBytes += p.eventLength; });
    fuzz::require(streamBytes > 0, "every tick writes at least the terminator");

    playSong(*player);
    static std::vector<float> buffer(2 * size_t(kRequestFrames));
    for (uint32_t done = 0; done < kRenderFrames; done += kRequestFrames)
        renderPlayer(player.get(), buffer.data(), kRequestFrames);
    stopSong(*player);
    return 0;
}
