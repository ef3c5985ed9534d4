// Cost per sample of the voice's filter pair, of the filter sections of many
// voices side by side, and of each distortion mode, on one internal frame
// (128 samples at 44100 Hz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/voice/distortion.h"
#include "synth/voice/filter.h"
#include "synth/voice/voice.h"

using namespace playtune;

namespace {

constexpr int kFrame = 128;

std::vector<float> testSignal(int n) {
    std::vector<float> s(n);
    for (int i = 0; i < n; ++i) s[i] = float(0.8 * std::sin(0.0627 * i) + 0.2 * std::sin(1.3 * i));
    return s;
}

// Two filters in series, in place, as the voice's serial routing runs them.
void BM_FilterPairSerial(benchmark::State& state) {
    const int mode = int(state.range(0));
    SvFilter f1{}, f2{};
    filterInit(f1);
    filterInit(f2);
    filterSet(f1, float(mode), 80, 60, kRate44100);
    filterSet(f2, float(mode), 100, 30, kRate44100);
    const std::vector<float> src = testSignal(kFrame);
    std::vector<float> buf(kFrame);
    for (auto _ : state) {
        buf = src;
        filterRender(f1, buf.data(), buf.data(), kFrame);
        filterRender(f2, buf.data(), buf.data(), kFrame);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_FilterPairSerial)->Arg(1)->Arg(3)->Arg(5);

// The filter sections of range(0) voices as a song sounds them: two voices
// in three with filter 1 alone, the others serial or parallel, all five
// outputs and bypass among them; range(1) picks the SIMD set. Items are
// voice samples.
void BM_VoiceFilterBatches(benchmark::State& state) {
    const int count = int(state.range(0));
    const SimdSet simd = state.range(1) != 0 ? processorSimdSet() : SimdSet::kBaseline;
    std::vector<Voice> voices(static_cast<size_t>(count));
    std::vector<Voice*> voicePtrs;
    std::vector<std::vector<float>> bufs(static_cast<size_t>(count), std::vector<float>(kFrame));
    std::vector<std::vector<float>> amps = bufs;
    std::vector<float*> bufPtrs, ampPtrs;
    for (int k = 0; k < count; ++k) {
        Voice& v = voices[size_t(k)];
        std::memset(&v, 0, sizeof v);
        voiceInit(v, SeedSource{});
        filterSet(v.filter[0], float(1 + k % 5), float(40 + 3 * k), 50, kRate44100);
        filterSet(v.filter[1], float((k / 3) % 6), float(90 - 2 * k), 70, kRate44100);
        v.routing = k % 3 != 0 ? 0 : 1 + (k / 3) % 2;
        v.filter1Weight = 0.75f;
        v.filter2Weight = 1.0f;
        v.ampStep = 1.0f / 16384.0f;
        voicePtrs.push_back(&v);
        bufPtrs.push_back(bufs[size_t(k)].data());
        ampPtrs.push_back(amps[size_t(k)].data());
    }
    const std::vector<float> src = testSignal(kFrame);
    for (auto _ : state) {
        for (std::vector<float>& b : bufs) b = src;
        voiceFilterBatch(voicePtrs.data(), bufPtrs.data(), ampPtrs.data(), count, kFrame, simd);
        benchmark::DoNotOptimize(bufPtrs.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrame * count);
}
BENCHMARK(BM_VoiceFilterBatches)->ArgNames({"voices", "wide"})->ArgsProduct({{8, 16, 28, 32}, {0, 1}});

// Distortion modes 0..9 with settings that keep every path busy.
void setMode(Distortion& d, int mode) {
    distInit(d);
    distSet(d, float(mode), 48, mode == 4 ? 110.0f : 90.0f, 70, kRate44100);
}

void BM_DistortionMono(benchmark::State& state) {
    Distortion d{};
    setMode(d, int(state.range(0)));
    const std::vector<float> src = testSignal(kFrame);
    std::vector<float> buf(kFrame);
    for (auto _ : state) {
        buf = src;
        distRenderMono(d, buf.data(), buf.data(), kFrame);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_DistortionMono)->DenseRange(0, 9);

// Items are stereo frames (two floats each).
void BM_DistortionStereo(benchmark::State& state) {
    Distortion d{};
    setMode(d, int(state.range(0)));
    const std::vector<float> src = testSignal(2 * kFrame);
    std::vector<float> buf(2 * kFrame);
    for (auto _ : state) {
        buf = src;
        distRenderStereo(d, buf.data(), buf.data(), kFrame);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_DistortionStereo)->DenseRange(0, 9);

}  // namespace
