// Cost per sample of the voice's filter pair and of each distortion mode, on
// one internal frame (128 samples at 44100 Hz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "synth/voice/distortion.h"
#include "synth/voice/filter.h"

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
