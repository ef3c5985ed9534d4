/*
 * Provides the shared fixtures that tests build on. EngineHarness loads a patch map, applies the
 * example global block, feeds event bytes to the engine and renders frames. plainPatches and
 * basicSong build simple patches and a song around them. OfflinePlayer opens a song image on a
 * heap engine with no sound device and renders it in chunks. The harness's start must run before
 * events or render, because initEngine is handed a pointer into the patchMap member.
 */
#include "tests/support/fixtures.h"

namespace playtune::test {

const uint8_t kExampleGlobals[kGlobalParamCount] = {42, 112, 32, 63, 100, 80, 62, 66, 0,  0,  64,
                                                    0,  121, 0,  0,  1,   2,  90, 32, 20, 64, 64};

void EngineHarness::start(const std::vector<PatchData>& patches, int32_t sampleRate) {
    // Kept in a member so the pointer given to initEngine points at bytes the harness owns for as
    // long as it exists.
    patchMap = writePatchMap(patches);
    initEngine(*e, patchMap.data(), sampleRate, uint32_t(patchMap.size()));
    setGlobalParams(*e, kExampleGlobals);
}

void EngineHarness::events(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    // Appends the stream terminator, so callers list only event bytes.
    v.push_back(0xFD);
    processEvents(*e, v.data());
}

std::vector<float> EngineHarness::render(int frames) {
    // Two floats per frame, so 100 frames make 200 floats.
    std::vector<float> out(size_t(frames) * 2);
    renderFrames(*e, out.data(), frames);
    return out;
}

std::vector<PatchData> plainPatches(int count) {
    std::vector<PatchData> patches(count);
    // The lambdas return references, so each assignment below writes straight into the patch array
    // at the index voiceParam or channelParam computes.
    auto voice = [](PatchData& p, int unit, int slot) -> uint8_t& { return p.voice[size_t(voiceParam(unit, slot))]; };
    auto channel = [](PatchData& p, int unit, int slot) -> uint8_t& {
        return p.channel[size_t(channelParam(unit, slot))];
    };
    for (PatchData& p : patches) {
        // Every voice parameter starts at 64, and only the ones below are overridden.
        p.voice.fill(64);
        voice(p, VoiceUnit::kOsc1, OscParam::kMode) = 1;  // triangle/saw
        voice(p, VoiceUnit::kOsc1, OscParam::kLevel) = 100;
        // Oscillators 2 and 3 are silenced, so only oscillator 1 sounds.
        voice(p, VoiceUnit::kOsc2, OscParam::kLevel) = voice(p, VoiceUnit::kOsc3, OscParam::kLevel) = 0;
        voice(p, VoiceUnit::kFlt1, FilterParam::kMode) = voice(p, VoiceUnit::kFlt2, FilterParam::kMode) =
            0;                                               // bypassed
        voice(p, VoiceUnit::kDist, DistParam::kMode) = 0;    // no distortion
        voice(p, VoiceUnit::kEnv1, EnvParam::kAttack) = 20;  // envelope 1: attack, full sustain, release
        voice(p, VoiceUnit::kEnv1, EnvParam::kSustain) = 128 - 1;
        voice(p, VoiceUnit::kEnv1, EnvParam::kRelease) = 40;
        voice(p, VoiceUnit::kEnv1, EnvParam::kLevel) = 100;
        // Channel parameters start at 0, and only output level and delay are raised.
        p.channel.fill(0);
        channel(p, ChannelUnit::kOutput, ChannelOutputParam::kLevel) = 100;
        // Modulated delay: dry only (0 would be fully wet, inverted), and no feedback.
        channel(p, ChannelUnit::kDelay, DelayParam::kMix) = 64;
        channel(p, ChannelUnit::kDelay, DelayParam::kFeedback) = 64;
        p.maxPolyphony = 8;
    }
    return patches;
}

SongData basicSong() {
    SongData s;
    s.ticksPerQuarter = 128;
    s.tempos.push_back({0, 371519});
    // Uses the same global block the harness applies.
    s.globals.assign(kExampleGlobals, kExampleGlobals + kGlobalParamCount);
    s.patchMap = writePatchMap(plainPatches());
    return s;
}

OfflinePlayer::OfflinePlayer(std::vector<uint8_t> bytes, SeedSource seeds) : image(std::move(bytes)) {
    engine->seeds = seeds;
    // image is the first member, so it is filled from bytes before this body runs, and it lives as
    // long as the player reading it.
    openPlayer(*player, image.data(), *engine, sound, nullptr);
    playSong(*player);
}

std::vector<float> OfflinePlayer::render(uint32_t frames, uint32_t request) {
    std::vector<float> out(size_t(frames) * 2);
    // Renders in chunks of at most request frames. For example, 10000 frames with request 4096
    // make calls of 4096, 4096 and 1808.
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(request, frames - done);
        renderPlayer(player.get(), out.data() + size_t(done) * 2, n);
        done += n;
    }
    return out;
}

}  // namespace playtune::test
