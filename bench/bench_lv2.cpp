// CPU cost of one host block of the LV2 instrument, hosted through lilv:
// 64 and 256 frames with 8 and 32 sounding voices, at 44100 Hz (the engine
// alone) and at 96000 Hz (the engine and the conversion to the host's rate);
// and of the block in which the transport starts mid-song, where every
// channel takes its state from the song and the singer her place in her text.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "plugin/lv2/test_host.h"

namespace {

namespace fs = std::filesystem;
using playtune::lv2test::Host;
using playtune::lv2test::MidiAt;
using playtune::lv2test::World;

// Three oscillators, two filters and the channel chain on every voice,
// reverb and delay on the bus: a full voice, not an idle one.
const char* const kBank = R"(
[globals]
reverbTime = 80
reverbInput = 90
[patch.full]
program = 0
maxPolyphony = 32
osc1Mode = 2
osc2Mode = 1
osc2Detune = 70
osc3Mode = 3
flt1Mode = 1
flt1Cutoff = 70
flt1Resonance = 60
flt2Mode = 2
flt2Cutoff = 90
filterRouting = 1
distMode = 1
env1Sustain = 127
chanReverbSend = 60
chanDelaySend = 40
chanCompMode = 1
)";

void hostBlock(benchmark::State& state) {
    const uint32_t block = uint32_t(state.range(0));
    const int voices = int(state.range(1));
    const double rate = double(state.range(2));
    const fs::path bank = fs::temp_directory_path() / "playtune-bench-lv2.toml";
    std::ofstream(bank) << kBank;
    World world(PLAYTUNE_LV2_BUNDLE);
    Host host(world, rate, 1);
    host.setBank(bank.string());
    host.run(1, 1);
    std::vector<MidiAt> notes;
    notes.reserve(size_t(voices));
    for (int v = 0; v < voices; ++v) notes.push_back({0, {0x90, uint8_t(36 + 2 * v), 100}});
    host.run(uint32_t(rate / 10), block, notes);  // past the attacks
    for (auto _ : state) host.process(block);
    // CPU time per iteration is the cost of one block; a block lasts
    // frames / rate seconds, so their ratio is the share of one core it takes.
    state.counters["block_us"] = double(block) * 1e6 / rate;
    fs::remove(bank);
}
BENCHMARK(hostBlock)
    ->ArgNames({"frames", "voices", "rate"})
    ->ArgsProduct({{64, 256}, {8, 32}, {44100, 96000}})
    ->Unit(benchmark::kMicrosecond);

// Song A's singer selects her text at 59.3 s and next at 142.4 s: a start at
// 59 s replays her from the song's start, one at 142 s from 59.3 s, the most
// the song asks for, and one at 600 s, past the song's end, from 142.4 s on.
// From the bank's checkpoints each replays at most 0.74 s of her text.
void transportStartBlock(benchmark::State& state) {
    const uint64_t position = uint64_t(state.range(0)) * 44100;
    World world(PLAYTUNE_LV2_BUNDLE);
    Host host(world, 44100, 1);
    host.setBank(std::string(PLAYTUNE_SOURCE_DIR) + "/songs/a/song.toml");
    host.run(1, 1);
    for (auto _ : state) {
        host.rollAt(0, position);
        host.run(256, 256);  // the host's own share (a position and a copy) is small beside it
        state.PauseTiming();
        host.stopTransport();
        host.run(256, 256);
        state.ResumeTiming();
    }
}
BENCHMARK(transportStartBlock)->ArgName("seconds")->Arg(30)->Arg(59)->Arg(142)->Arg(600)->Unit(benchmark::kMicrosecond);

}  // namespace
