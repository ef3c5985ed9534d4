// Song render speed through the player's path, as a multiple of real time
// (songs A and B, and a worst case), and the cost of one voice per oscillator
// mode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "player/player.h"
#include "player/offline_sound.h"
#include "songs/songs.h"
#include "synth/engine/engine.h"
#include "synth/engine/rate_constants.h"
#include "songformat/image_writer.h"

using namespace playtune;

namespace {

constexpr uint32_t kRequest = 1024;  // about the fill thread's typical request

// Argument 1: the baseline SIMD set forced; 0: the processor's lanes.
void renderSong(benchmark::State& state, const uint8_t* image) {
    auto engine = std::make_unique<Engine>();
    engine->baselineSimd = state.range(0) != 0;
    auto player = std::make_unique<PlayerState>();
    OfflineSound sound;
    std::vector<float> buf(kRequest * 2);
    uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        openPlayer(*player, image, *engine, sound, nullptr);
        playSong(*player);
        state.ResumeTiming();
        // The whole song plus 5 s of tail.
        uint32_t tail = 5 * 44100;
        while (tail > 0) {
            renderPlayer(player.get(), buf.data(), kRequest);
            frames += kRequest;
            if (!player->playing.load()) tail = tail > kRequest ? tail - kRequest : 0;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["realtime_x"] = benchmark::Counter(double(frames) / 44100.0, benchmark::Counter::kIsRate);
    state.counters["frames"] = double(frames) / double(state.iterations());
}

void BM_RenderSongA(benchmark::State& state) { renderSong(state, songImageA().data); }
BENCHMARK(BM_RenderSongA)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_RenderSongB(benchmark::State& state) { renderSong(state, songImageB().data); }
BENCHMARK(BM_RenderSongB)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The most the engine is ever asked to do: 60 s in which all 32 voices sound
// (two held notes on each of the 16 channels), each with a saw, a pulse and
// noise, two filters in series, overdrive, both LFOs and three modulation
// routes; every channel's chain busy (compressor, shelf, overdrive, chorus,
// both sends); and the speech synthesizer singing on channel 15 throughout.
std::vector<uint8_t> worstCaseImage() {
    PatchData patch;
    const uint8_t voice[59] = {64, 64,                        // pan, transpose
                               1,  0,  64,  64, 64, 100,      // oscillator 1: saw
                               2,  0,  76,  70, 40, 80,       // oscillator 2: pulse an octave up
                               4,  0,  64,  64, 30, 20,       // oscillator 3: noise
                               1,  80, 40,  2,  60, 30,       // low-pass into band-pass
                               1,  64,                        // serial routing, balance
                               1,  40, 100, 64,               // overdrive
                               10, 60, 100, 64, 60, 128,      // amplitude envelope
                               20, 80, 60,  64, 60, 128,      // envelope 2
                               3,  0,  0,   60, 0,  1,   64,  // LFO 1: sine
                               1,  0,  0,   40, 0,  0,   50,  // LFO 2
                               0};                            // no phase reset
    std::copy(std::begin(voice), std::end(voice), patch.voice.begin());
    const uint8_t channel[25] = {100, 40, 30,  0, 64, 1, 40, 64, 64, 96, 70, 10, 12,
                                 60,  30, 100, 2, 0,  1, 5,  80, 64, 20, 40, 64};
    std::copy(std::begin(channel), std::end(channel), patch.channel.begin());
    patch.maxPolyphony = 2;
    patch.mods = {{10, 72, 10}, {9, 96, 21}, {11, 80, 7}};  // LFO 1 -> pitch, env 2 -> cutoff, LFO 2 -> level

    SongData song;
    song.ticksPerQuarter = 128;
    song.tempos.push_back({0, 500000});  // 120 beats a minute: 60 s is 120 quarters
    const uint32_t end = 120 * 128;
    song.globals = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64};
    song.patchMap = writePatchMap(std::vector<PatchData>(16, patch));
    for (int c = 0; c < 16; ++c) {
        const uint8_t low = uint8_t(40 + c), high = uint8_t(47 + c);
        song.channels[size_t(c)].programs = {{0, uint8_t(c)}};
        song.channels[size_t(c)].notes = {{0, low, 100}, {0, high, 90}, {end, low, 0}, {end, high, 0}};
    }
    song.texts = {"h eh l ow w er l d"};  // no waits: sung round and round
    return writeSongImage(song);
}

void BM_RenderWorstCase(benchmark::State& state) {
    const std::vector<uint8_t> image = worstCaseImage();
    renderSong(state, image.data());
}
BENCHMARK(BM_RenderWorstCase)->ArgName("baseline")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// One voice, one oscillator mode, through the whole voice path, per sample.
void BM_VoiceMode(benchmark::State& state) {
    auto v = std::make_unique<Voice>();
    std::memset(v.get(), 0, sizeof(Voice));
    voiceInit(*v, SeedSource{});
    float p[59];
    for (float& x : p) x = 64.0f;
    p[2] = float(state.range(0));
    p[8] = p[14] = 0.0f;
    p[20] = 1.0f;  // one low-pass, serial routing through a bypassed second filter
    p[23] = 0.0f;
    p[28] = 0.0f;
    p[34] = 128.0f;
    voiceSet(*v, p, kRate44100);
    voiceNoteOn(*v, 60, 100, kRate44100);
    std::vector<float> channel(256), vb(280);
    for (auto _ : state) {
        voiceSet(*v, p, kRate44100);
        voiceTick(*v);
        voiceRender(*v, 128, channel.data(), vb.data());
        benchmark::DoNotOptimize(channel.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 128);
}
BENCHMARK(BM_VoiceMode)->DenseRange(0, 5)->ArgName("mode");

}  // namespace

namespace {

// One internal frame of the global bus with song A's global block: reverb,
// echo, cut filters (master compressor bypassed by that block).
void BM_GlobalBusFrame(benchmark::State& state) {
    auto bus = std::make_unique<GlobalBus>();
    std::memset(static_cast<void*>(bus.get()), 0, sizeof(GlobalBus));
    std::vector<float> l(32768), r(32768), mix(256), rev(128, 0.1f), del(128, 0.1f);
    auto rings = std::make_unique<CompressorRings>();
    globalBusInit(*bus, l.data(), r.data(), 32767, *rings);
    const uint8_t g[22] = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64};
    globalBusSet(*bus, g, kRate44100);
    for (auto _ : state) {
        globalBusRender(*bus, mix.data(), rev.data(), del.data(), 128);
        benchmark::DoNotOptimize(mix.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 128);
}
BENCHMARK(BM_GlobalBusFrame);

// One internal frame of an active channel chain: RMS compressor, shelf,
// overdrive, chorus, both sends.
void BM_ChannelChainFrame(benchmark::State& state) {
    auto fx = std::make_unique<ChannelEffects>();
    std::memset(static_cast<void*>(fx.get()), 0, sizeof(ChannelEffects));
    std::vector<float> l(2048), r(2048), buf(256), mix(256), rev(128), del(128);
    auto rings = std::make_unique<CompressorRings>();
    initChannelEffects(*fx, l.data(), r.data(), 2047, *rings);
    const float p[25] = {100, 40, 30,  0, 64, 1, 40, 64, 64, 96, 70, 10, 12,
                         60,  30, 100, 2, 0,  1, 5,  80, 64, 20, 40, 64};
    setChannelEffects(*fx, p, kRate44100);
    for (auto _ : state) {
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = float(int(i % 50) - 25) * 0.01f;
        renderChannelEffects(*fx, buf.data(), 128, mix.data(), rev.data(), del.data());
        benchmark::DoNotOptimize(mix.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 128);
}
BENCHMARK(BM_ChannelChainFrame);

}  // namespace
