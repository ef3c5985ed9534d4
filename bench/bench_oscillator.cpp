// Cost of one oscillator per sample in each mode, and of one envelope step.
#include <benchmark/benchmark.h>

#include "synth/voice/envelope.h"
#include "synth/voice/oscillator.h"

using namespace playtune;

namespace {

constexpr int kFrame = 128;  // one internal frame at 44100 Hz

// Args: mode, ring flag, SIMD set (0 the baseline, 1 AVX2 where the
// processor has it).
void BM_OscRender(benchmark::State& state) {
    const SimdSet simd = state.range(2) != 0 ? processorSimdSet() : SimdSet::kBaseline;
    if (state.range(2) != 0 && simd == SimdSet::kBaseline) {
        state.SkipWithError("this processor has only the baseline lanes");
        return;
    }
    Oscillator osc{};
    oscInit(osc, 0);
    osc.basePitch = 57.0f;
    const float q[6] = {float(state.range(0)), float(state.range(1)), 64.0f, 70.0f, 45.0f, 100.0f};
    oscSet(osc, q, kRate44100);
    float buf[kFrame];
    for (int i = 0; i < kFrame; ++i) buf[i] = 0.001f * float(i % 13);
    for (auto _ : state) {
        oscRender(osc, buf, kFrame, simd);
        benchmark::DoNotOptimize(buf);
        // Keep the buffer bounded so phase modulation and ring see ordinary values.
        buf[0] = 0.25f;
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
    static const char* const kNames[] = {"off", "triangle/saw", "pulse", "sine", "noise", "phase mod"};
    state.SetLabel(std::string(kNames[state.range(0)]) + (state.range(1) ? " ring" : "") +
                   (state.range(2) ? ", AVX2" : ""));
}
BENCHMARK(BM_OscRender)
    ->Args({0, 0, 0})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({3, 0, 0})
    ->Args({4, 0, 0})
    ->Args({5, 0, 0})
    ->Args({1, 1, 0})
    ->Args({5, 1, 0})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Args({3, 0, 1})
    ->Args({5, 0, 1});

// A high pitch: most samples of the band-limited modes take the crossing codes.
void BM_OscRenderHighPitch(benchmark::State& state) {
    Oscillator osc{};
    oscInit(osc, 0);
    osc.basePitch = 130.0f;
    const float q[6] = {float(state.range(0)), 0.0f, 64.0f, 64.0f, 45.0f, 100.0f};
    oscSet(osc, q, kRate44100);
    float buf[kFrame] = {};
    for (auto _ : state) {
        oscRender(osc, buf, kFrame);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_OscRenderHighPitch)->Arg(1)->Arg(2);

// Eight noise oscillators in one batch, as eight sounding voices give them;
// items are samples of one oscillator, comparable with BM_OscRender's noise.
// Arg: SIMD set, as above.
void BM_NoiseBatch(benchmark::State& state) {
    const SimdSet simd = state.range(0) != 0 ? processorSimdSet() : SimdSet::kBaseline;
    if (state.range(0) != 0 && simd == SimdSet::kBaseline) {
        state.SkipWithError("this processor has only the baseline lanes");
        return;
    }
    constexpr int kOscs = 8;
    Oscillator osc[kOscs];
    Oscillator* oscs[kOscs];
    float signal[kOscs][kFrame];
    float* outs[kOscs];
    for (int k = 0; k < kOscs; ++k) {
        osc[k] = {};
        oscInit(osc[k], uint32_t(k));
        osc[k].basePitch = 57.0f;
        const float q[6] = {4.0f, 0.0f, float(40 + 5 * k), 70.0f, 45.0f, 100.0f};
        oscSet(osc[k], q, kRate44100);
        oscs[k] = &osc[k];
        outs[k] = signal[k];
    }
    for (auto _ : state) {
        oscNoiseBatch(oscs, outs, kOscs, kFrame, simd);
        benchmark::DoNotOptimize(signal);
    }
    state.SetItemsProcessed(state.iterations() * kFrame * kOscs);
    state.SetLabel(state.range(0) ? "AVX2" : "baseline");
}
BENCHMARK(BM_NoiseBatch)->Arg(0)->Arg(1);

// envSet plus envTick, as the voice runs them once per internal frame.
void BM_EnvSetTick(benchmark::State& state) {
    Envelope env{};
    envInit(env);
    const float e[6] = {20.0f, 50.0f, 60.0f, 60.0f, 40.0f, 100.0f};
    int32_t frame = 0;
    for (auto _ : state) {
        envSet(env, e);
        envTick(env, (frame++ & 1023) < 700);  // cycles through every state
        benchmark::DoNotOptimize(env);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvSetTick);

void BM_EnvTick(benchmark::State& state) {
    Envelope env{};
    envInit(env);
    const float e[6] = {20.0f, 50.0f, 60.0f, 60.0f, 40.0f, 100.0f};
    envSet(env, e);
    int32_t frame = 0;
    for (auto _ : state) {
        envTick(env, (frame++ & 1023) < 700);
        benchmark::DoNotOptimize(env);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvTick);

}  // namespace
