// Cost of the speech synthesizer: the formant render per sample (with the
// glide running, so the ramp is never a no-op) and the interpreter per tick.
#include <benchmark/benchmark.h>

#include <vector>

#include "synth/speech/formant.h"
#include "synth/speech/speech_text.h"

namespace {

using namespace playtune;

constexpr int kFrame = 128;
const char* const kText = "hehl2ow siyz yuw";

Speech startSpeech() {
    Speech sp{};
    speechSetSampleRate(sp, 44100);
    speechBuildTables(sp);
    const char* texts[256] = {kText};
    setSpeechTexts(sp, texts);
    return sp;
}

// One internal frame as the engine runs it: tick, then render 128 frames.
void BM_SpeechFrame(benchmark::State& state) {
    Speech sp = startSpeech();
    std::vector<float> buf(2 * kFrame);
    float phase = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kFrame; ++i) {
            phase += 0.0025f;
            if (phase >= 1.0f) phase -= 1.0f;
            buf[2 * i] = buf[2 * i + 1] = phase - 0.5f;
        }
        speechTick(sp);
        speechRender(sp, buf.data(), kFrame);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrame);  // samples
}
BENCHMARK(BM_SpeechFrame);

// The render alone, per sample.
void BM_SpeechRender(benchmark::State& state) {
    Speech sp = startSpeech();
    speechTick(sp);
    std::vector<float> buf(2 * kFrame, 0.1f);
    for (auto _ : state) {
        speechRender(sp, buf.data(), kFrame);
        benchmark::DoNotOptimize(buf.data());
        for (int i = 0; i < 2 * kFrame; ++i) buf[i] = 0.1f;
    }
    state.SetItemsProcessed(state.iterations() * kFrame);
}
BENCHMARK(BM_SpeechRender);

// The interpreter alone: one internal frame's target computation.
void BM_SpeechTick(benchmark::State& state) {
    Speech sp = startSpeech();
    for (auto _ : state) {
        speechTick(sp);
        benchmark::DoNotOptimize(sp.state.target);
    }
}
BENCHMARK(BM_SpeechTick);

}  // namespace
