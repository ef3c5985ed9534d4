// Cost of one internal frame (128 samples at 44100 Hz) of the modulated
// delay in both forms and of the reverb, with song A's global settings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"

using namespace playtune;

namespace {

constexpr int kFrame = 128;

float gChannelLeft[2048], gChannelRight[2048];
float gGlobalLeft[32768], gGlobalRight[32768];
Reverb gReverb;

std::vector<float> signal(int samples) {
    std::vector<float> s(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) s[size_t(i)] = 0.3f * std::sin(float(i) * 0.031f);
    return s;
}

// The SIMD set for argument 0 (baseline) or 1 (the processor's widest).
SimdSet simdOf(const benchmark::State& state) { return state.range(0) == 0 ? SimdSet::kBaseline : processorSimdSet(); }

// A chorus: 20 ms sweep of 8 ms depth at a slow rate, some feedback.
void BM_ChannelDelayInPlace(benchmark::State& state) {
    ModDelay d{};
    d.left = gChannelLeft;
    d.right = gChannelRight;
    d.mask = 2047;
    modDelayClear(d);
    modDelaySet(d, 96, 80, 40, 44, 40, 45, 0, kRate44100);
    // Processed again and again in place; dry + wet = 1 keeps the level bounded.
    std::vector<float> buf = signal(2 * kFrame);
    for (auto _ : state) {
        modDelayRenderInPlace(d, buf.data(), kFrame, simdOf(state));
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_ChannelDelayInPlace)->ArgName("lanes")->Arg(0)->Arg(1);

// Song A's echo: G[4..10] = 100, 80, 62, 66, 0, 0, 64.
void BM_GlobalDelayAdd(benchmark::State& state) {
    ModDelay d{};
    d.left = gGlobalLeft;
    d.right = gGlobalRight;
    d.mask = 32767;
    modDelayClear(d);
    modDelaySet(d, 100, 80, 62, 66, 0, 0, 64, kRate44100);
    const std::vector<float> in = signal(kFrame);
    std::vector<float> mix(2 * kFrame, 0.0f);
    for (auto _ : state) {
        modDelayRenderAdd(d, in.data(), mix.data(), kFrame, simdOf(state));
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_GlobalDelayAdd)->ArgName("lanes")->Arg(0)->Arg(1);

// Song A's reverb: G[0..3] = 42, 112, 32, 63, fed with a steady tone.
void BM_Reverb(benchmark::State& state) {
    reverbInit(gReverb);
    reverbSet(gReverb, 42, 112, 32, 63, kRate44100);
    const std::vector<float> send = signal(kFrame);
    std::vector<float> mix(2 * kFrame, 0.0f);
    for (auto _ : state) {
        reverbRender(gReverb, send.data(), mix.data(), kFrame);
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_Reverb);

}  // namespace
