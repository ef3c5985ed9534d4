// Cost per stereo frame of the compressor (each detector, and bypass) and of
// the shelving equaliser, over internal frames of 128 samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/effects/compressor.h"
#include "synth/effects/shelving_eq.h"

using namespace playtune;

namespace {

constexpr int kFrames = 128;

std::vector<float> testSignal() {
    std::vector<float> b(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        b[2 * i] = std::sin(float(i) * 0.07f) * 0.8f;
        b[2 * i + 1] = std::sin(float(i) * 0.11f) * 0.6f;
    }
    return b;
}

// Arg: detector mode input (0 bypass, 1 peak, 2 RMS); second arg: stereo input.
void BM_Compressor(benchmark::State& state) {
    auto comp = std::make_unique<Compressor>();
    auto rings = std::make_unique<CompressorRings>();
    std::memset(static_cast<void*>(comp.get()), 0, sizeof(Compressor));
    compInit(*comp, *rings);
    const float p[9] = {float(state.range(0)), float(state.range(1)), 1, 5, 80, 96, 20, 60, 64};
    compSet(*comp, p);
    const std::vector<float> src = testSignal();
    std::vector<float> buf(src.size());
    for (auto _ : state) {
        std::memcpy(buf.data(), src.data(), src.size() * sizeof(float));
        compRender(*comp, buf.data(), kFrames);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);  // items = stereo frames
}
BENCHMARK(BM_Compressor)
    ->ArgNames({"mode", "stereo"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1});

// Several channels' compressors in one frame (arg: how many, with different
// detectors and look-aheads), as the engine runs them: one after another
// (second arg 0) or side by side in the baseline lanes (1) or the
// processor's widest (2). Items are stereo frames of all of them.
void BM_CompressorChannels(benchmark::State& state) {
    const int count = int(state.range(0));
    const int lanes = int(state.range(1));
    std::vector<std::unique_ptr<Compressor>> comps;
    std::vector<std::unique_ptr<CompressorRings>> rings;
    std::vector<Compressor*> ptrs;
    const std::vector<float> src = testSignal();
    std::vector<std::vector<float>> bufs(size_t(count), std::vector<float>(src.size()));
    std::vector<float*> bufPtrs;
    for (int k = 0; k < count; ++k) {
        comps.push_back(std::make_unique<Compressor>());
        rings.push_back(std::make_unique<CompressorRings>());
        std::memset(static_cast<void*>(comps.back().get()), 0, sizeof(Compressor));
        compInit(*comps.back(), *rings.back());
        const float p[9] = {float(1 + k % 2), float(k / 2 % 2), 1, float(1 + 3 * k), 80, 96, 20, 60, 64};
        compSet(*comps.back(), p);
        ptrs.push_back(comps.back().get());
        bufPtrs.push_back(bufs[size_t(k)].data());
    }
    const SimdSet set = lanes == 1 ? SimdSet::kBaseline : processorSimdSet();
    for (auto _ : state) {
        for (auto& b : bufs) std::memcpy(b.data(), src.data(), src.size() * sizeof(float));
        if (lanes != 0) {
            compRenderBatch(ptrs.data(), bufPtrs.data(), count, kFrames, set);
        } else {
            for (int k = 0; k < count; ++k) compRender(*ptrs[size_t(k)], bufPtrs[size_t(k)], kFrames);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * count);
}
BENCHMARK(BM_CompressorChannels)->ArgNames({"channels", "lanes"})->ArgsProduct({{1, 3, 4, 8}, {0, 1, 2}});

// Includes the per-internal-frame coefficient computation.
void BM_ShelvingEq(benchmark::State& state) {
    ShelfEq eq{};
    std::memset(&eq, 0, sizeof eq);
    const std::vector<float> src = testSignal();
    std::vector<float> buf(src.size());
    for (auto _ : state) {
        std::memcpy(buf.data(), src.data(), src.size() * sizeof(float));
        shelfSet(eq, 100.0f, kRate44100);
        shelfRender(eq, buf.data(), kFrames);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ShelvingEq);

// Reference for the copy that every iteration above includes.
void BM_CopyOnly(benchmark::State& state) {
    const std::vector<float> src = testSignal();
    std::vector<float> buf(src.size());
    for (auto _ : state) {
        std::memcpy(buf.data(), src.data(), src.size() * sizeof(float));
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_CopyOnly);

}  // namespace
