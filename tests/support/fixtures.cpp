#include "tests/support/fixtures.h"

namespace playtune::test {

const uint8_t kExampleGlobals[22] = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64,
                                     0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64};

void EngineHarness::start(const std::vector<PatchData>& patches, int32_t sampleRate) {
    patchMap = writePatchMap(patches);
    initEngine(*e, patchMap.data(), sampleRate, uint32_t(patchMap.size()));
    setGlobalParams(*e, kExampleGlobals);
}

void EngineHarness::events(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    v.push_back(0xFD);
    processEvents(*e, v.data());
}

std::vector<float> EngineHarness::render(int frames) {
    std::vector<float> out(size_t(frames) * 2);
    renderFrames(*e, out.data(), frames);
    return out;
}

std::vector<PatchData> plainPatches(int count) {
    std::vector<PatchData> patches(count);
    for (PatchData& p : patches) {
        p.voice.fill(64);
        p.voice[2] = 1;    // oscillator 1: triangle/saw
        p.voice[7] = 100;  // its level
        p.voice[13] = p.voice[19] = 0;
        p.voice[20] = p.voice[23] = 0;  // filters bypassed
        p.voice[28] = 0;                // no distortion
        p.voice[32] = 20;               // envelope 1: attack, full sustain, release
        p.voice[34] = 128 - 1;
        p.voice[36] = 40;
        p.voice[37] = 100;
        p.channel.fill(0);
        p.channel[0] = 100;  // channel level
        p.channel[9] = 64;   // modulated delay: dry only (0 would be fully wet, inverted)
        p.channel[10] = 64;  // and no feedback
        p.maxPolyphony = 8;
    }
    return patches;
}

SongData basicSong() {
    SongData s;
    s.ticksPerQuarter = 128;
    s.tempos.push_back({0, 371519});
    s.globals.assign(kExampleGlobals, kExampleGlobals + 22);
    s.patchMap = writePatchMap(plainPatches());
    return s;
}

OfflinePlayer::OfflinePlayer(std::vector<uint8_t> bytes, SeedSource seeds) : image(std::move(bytes)) {
    engine->seeds = seeds;
    openPlayer(*player, image.data(), *engine, sound, nullptr);
    playSong(*player);
}

std::vector<float> OfflinePlayer::render(uint32_t frames, uint32_t request) {
    std::vector<float> out(size_t(frames) * 2);
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(request, frames - done);
        renderPlayer(player.get(), out.data() + size_t(done) * 2, n);
        done += n;
    }
    return out;
}

}  // namespace playtune::test
