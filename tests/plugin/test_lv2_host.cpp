// The LV2 instrument in a real host library: the built bundle loaded by URI,
// banks set through the path parameter, MIDI at chosen frames, compared
// sample for sample with the song tools' render of the same bank and MIDI.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/lv2/test_host.h"
#include "plugin/lv2/uris.h"
#include "tests/plugin/song_events.h"

// Allocations counted while the host is in the plugin on its audio thread.
// The sanitizers bring their own allocator, so the count is made without them.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAYTUNE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PLAYTUNE_SANITIZED 1
#endif
namespace {
bool countingAllocations = false;
long allocationsCounted = 0, allocationsSeen = 0;
}  // namespace
#ifndef PLAYTUNE_SANITIZED
namespace {
void noteAllocation() {
    ++allocationsSeen;
    if (countingAllocations) ++allocationsCounted;
}
}  // namespace
extern "C" {
// glibc's own entry points, which the counting versions below hand on to.
void* __libc_malloc(size_t);          // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(size_t, size_t);  // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void*, size_t);  // NOLINT(bugprone-reserved-identifier)
void* malloc(size_t n) {
    noteAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
    noteAllocation();
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
    noteAllocation();
    return __libc_realloc(p, n);
}
}
#endif

namespace playtune {
namespace {

namespace fs = std::filesystem;
using lv2test::Host;
using lv2test::MidiAt;
using lv2test::World;

constexpr double kRate = 44100.0;
constexpr uint32_t kSeed = 4242;
using test::kFramesPerTick;

const char* const kBank = R"(# two instruments and a voice
midi = "song.mid"

[globals]
reverbTime = 70
reverbInput = 90
delayLeft = 20
delayRight = 30

[patch.pluck]
program = 0
maxPolyphony = 4
osc1Mode = 2
osc1Color = 40
osc2Mode = 1
osc2Detune = 70
flt1Mode = 1
flt1Cutoff = 60
flt1Resonance = 50
env1Release = 50
lfo1Shape = 4
lfo1Rate = 90
chanReverbSend = 70
chanDelaySend = 40
mods = [
  { source = "lfo1", amount = 70, dest = "osc1Transpose" },
  { source = "velocity", amount = 96, dest = "flt1Cutoff" },
  { source = "ctl1", amount = 100, dest = "flt1Cutoff" },
]

[patch.pad]
base = "pluck"
program = 3
osc1Mode = 1
env1Attack = 40
env1Release = 70

[patch.voice]
program = 5
chanLevel = 110

[speech]
texts = ["!h eh l ow _", "!w er l d _"]
)";

// A song's events at ticks, in the order the scheduler hands them to the
// engine within a tick: channel by channel; program, controllers 1..7,
// bend, then notes.
using test::Event;
using test::midiFile;

int laneRank(const Event& e) {
    switch (e.status & 0xF0) {
        case 0xC0: return 0;
        case 0xB0: return e.data1;
        case 0xE0: return 8;
        default: return 9;
    }
}

std::vector<Event> songEvents() {
    std::vector<Event> ev = {
        {0, 0xC0, 0, 0},    {0, 0xC1, 3, 0},    {0, 0xCF, 5, 0},   {0, 0x90, 60, 100}, {0, 0x91, 48, 80},
        {3, 0x90, 64, 90},  {5, 0xB0, 1, 90},   {7, 0x80, 60, 0},  {9, 0x90, 67, 127}, {9, 0xE0, 0, 80},
        {11, 0xB1, 7, 60},  {12, 0x80, 64, 0},  {12, 0xBF, 4, 1},  {12, 0xBF, 5, 80},  {12, 0x9F, 60, 100},
        {14, 0x80, 67, 64}, {15, 0x91, 55, 70}, {18, 0x8F, 60, 0}, {20, 0xC0, 3, 0},   {20, 0x90, 72, 110},
        {22, 0x81, 48, 0},  {22, 0x81, 55, 0},  {24, 0x80, 72, 0}, {25, 0xBF, 4, 0},   {25, 0x9F, 62, 90},
        {30, 0x8F, 62, 0},
    };
    std::stable_sort(ev.begin(), ev.end(), [](const Event& a, const Event& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        if ((a.status & 0x0F) != (b.status & 0x0F)) return (a.status & 0x0F) < (b.status & 0x0F);
        return laneRank(a) < laneRank(b);
    });
    return ev;
}

std::vector<MidiAt> asFrames(const std::vector<Event>& ev, uint32_t frameOffset = 0) {
    std::vector<MidiAt> out;
    for (const Event& e : ev) {
        std::vector<uint8_t> bytes = {e.status, e.data1};
        if ((e.status & 0xF0) != 0xC0) bytes.push_back(e.data2);
        out.push_back({frameOffset + e.tick * kFramesPerTick, bytes});
    }
    return out;
}

// The same events at another host rate: a tick is 1/100 s there too.
std::vector<MidiAt> songEventsAt(double rate) {
    std::vector<MidiAt> out = asFrames(songEvents());
    for (MidiAt& e : out) e.frame = e.frame / kFramesPerTick * uint32_t(rate / 100);
    return out;
}

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<float> readFloats(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

bool silent(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// Index of the first differing sample, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return long(std::min(a.size(), b.size()));
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return long(i);
    return -1;
}

double rms(const float* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(x[i]) * double(x[i]);
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

class Lv2Host : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs of the suite from other build trees on
        // the same machine out of each other's folders.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = fs::path(::testing::TempDir()) / ("playtune-lv2-" + std::to_string(getpid()) + "-" + test);
        fs::remove_all(dir);
        fs::create_directories(dir);
        bank = dir / "song.toml";
        writeFile(bank, kBank);
        const std::vector<uint8_t> mid = midiFile(songEvents());
        std::ofstream(dir / "song.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(mid.data()), std::streamsize(mid.size()));
    }
    void TearDown() override { fs::remove_all(dir); }

    // playtune-compile, then playtune-render with the seed.
    std::vector<float> render(uint32_t frames, const fs::path& toml = {}, const std::string& options = {}) {
        const fs::path img = dir / "song.img", raw = dir / "song.f32";
        const std::string compile =
            std::string(PLAYTUNE_COMPILE) + " -q " + (toml.empty() ? bank : toml).string() + " -o " + img.string();
        if (std::system(compile.c_str()) != 0) return {};
        const std::string render = std::string(PLAYTUNE_RENDER) + " --image " + img.string() + " --seed " +
                                   std::to_string(kSeed) + " --frames " + std::to_string(frames) + " " + options +
                                   " --format f32 -o " + raw.string();
        if (std::system(render.c_str()) != 0) return {};
        return readFloats(raw);
    }

    // A host with the bank loaded and the engine fresh at its next frame.
    std::unique_ptr<Host> loaded(double rate = kRate, std::optional<uint32_t> seed = kSeed, const fs::path& path = {}) {
        auto h = std::make_unique<Host>(world, rate, seed);
        if (!h->ok()) return h;
        h->setBank((path.empty() ? bank : path).string());
        h->run(1, 1);  // the path goes in with this block, the worker loads it after
        return h;
    }

    // Edits of program 3 and of a global, then a fresh start.
    static void editPad(Host& h) {
        h.setParameter("program", 3);
        h.run(1, 1);
        h.setParameter("osc1Color", 100);
        h.setParameter("env1Release", 20);
        h.setParameter("reverbTime", 30);
        h.run(1, 1);
        h.deactivate();
        h.activate();
    }

    World world{PLAYTUNE_LV2_BUNDLE};
    fs::path dir, bank;
};

constexpr uint32_t kSongFrames = 40 * kFramesPerTick;  // past the last event, into the tails

TEST_F(Lv2Host, ListsAnInstrumentWithMidiInAndTwoOutputs) {
    const LilvPlugin* p = world.plugin();
    LilvNode* name = lilv_plugin_get_name(p);
    EXPECT_STREQ(lilv_node_as_string(name), "playtune");
    lilv_node_free(name);
    LilvNode* type = lilv_new_uri(world.world(), "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    LilvNode* instrument = lilv_new_uri(world.world(), "http://lv2plug.in/ns/lv2core#InstrumentPlugin");
    LilvNodes* types = lilv_plugin_get_value(p, type);
    EXPECT_TRUE(lilv_nodes_contains(types, instrument));
    lilv_nodes_free(types);
    lilv_node_free(type);
    lilv_node_free(instrument);
    LilvNode* audio = lilv_new_uri(world.world(), LILV_URI_AUDIO_PORT);
    LilvNode* output = lilv_new_uri(world.world(), LILV_URI_OUTPUT_PORT);
    LilvNode* midi = lilv_new_uri(world.world(), LILV_URI_MIDI_EVENT);
    LilvNode* input = lilv_new_uri(world.world(), LILV_URI_INPUT_PORT);
    EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, audio, output, nullptr), 2u);
    uint32_t midiInputs = 0;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(p); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        midiInputs += lilv_port_is_a(p, port, input) && lilv_port_supports_event(p, port, midi);
    }
    EXPECT_EQ(midiInputs, 1u);
    for (LilvNode* n : {audio, output, midi, input}) lilv_node_free(n);
}

// The sound of the compiled song, whatever the host's blocks.
TEST_F(Lv2Host, PlaysExactlyTheRenderOfTheCompiledSongAtEveryBlockSize) {
    const std::vector<float> expected = render(kSongFrames);
    ASSERT_EQ(expected.size(), 2u * kSongFrames);
    ASSERT_FALSE(silent(expected));
    for (uint32_t block : {1u, 64u, 128u, 4096u, 1000u}) {
        SCOPED_TRACE("block " + std::to_string(block));
        auto h = loaded();
        ASSERT_TRUE(h->ok());
        const std::vector<float> got = h->run(kSongFrames, block, asFrames(songEvents()));
        EXPECT_EQ(firstDifference(got, expected), -1);
        EXPECT_TRUE(h->log().empty()) << h->log().front();
    }
}

// Events that share a frame arrive from a sequencer in its own order:
// controllers before the program change, note-ons before note-offs,
// channels mixed. They are played as the song's scheduler takes them.
TEST_F(Lv2Host, EventsAtOneFramePlayInTheSongsOrderWhateverTheHostsOrder) {
    const std::vector<float> expected = render(kSongFrames);
    std::vector<MidiAt> events = asFrames(songEvents());
    // Reverse each frame's events: the worst order a host can choose.
    for (size_t i = 0; i < events.size();) {
        size_t j = i;
        while (j < events.size() && events[j].frame == events[i].frame) ++j;
        std::reverse(events.begin() + long(i), events.begin() + long(j));
        i = j;
    }
    ASSERT_NE(events.front().bytes, asFrames(songEvents()).front().bytes) << "the fixture must share frames";
    for (uint32_t block : {1u, 256u}) {
        SCOPED_TRACE("block " + std::to_string(block));
        auto h = loaded();
        EXPECT_EQ(firstDifference(h->run(kSongFrames, block, events), expected), -1);
    }
}

// Text keys: on channel 16, key n stands for the song's "controller 4 = n",
// which selects text n and starts it again even when repeated. A sequencer
// that smooths the controller lane sends the values in between, and one
// that thins it drops the repeat; keys survive both. Played with keys, the
// song sounds exactly as its render with the controller messages.
TEST_F(Lv2Host, TextKeysSelectAndRestartTheTextWhateverTheLaneBecomes) {
    // A singer heard from the selection on (a sounding voice, texts that
    // do not begin by waiting for a note), who soon waits for her note's
    // release: a key's release must not end that wait.
    std::string singing = std::regex_replace(kBank, std::regex("chanLevel = 110"), "chanLevel = 110\nosc1Mode = 1");
    singing = std::regex_replace(singing, std::regex("texts = .*"), "texts = [\"eh _\", \"ow _\"]");
    ASSERT_NE(singing, kBank);
    writeFile(bank, singing);
    std::vector<Event> song = songEvents();
    song.push_back({28, 0xBF, 4, 0});  // the line restarts: the same value again, which a thinned lane drops
    // A fast line (the speed passes as it is) on a long note: she waits at
    // its end while the key that chose it is released.
    for (const Event& e :
         std::initializer_list<Event>{{30, 0xBF, 4, 64}, {31, 0xBF, 4, 1}, {31, 0x9F, 64, 100}, {39, 0x8F, 64, 0}})
        song.push_back(e);
    std::stable_sort(song.begin(), song.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    const std::vector<uint8_t> mid = midiFile(song);
    std::ofstream(dir / "song.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(mid.data()), std::streamsize(mid.size()));
    const std::vector<float> expected = render(kSongFrames);
    ASSERT_EQ(expected.size(), 2u * kSongFrames);

    // What the host sends: a key for each selection, held for five ticks
    // (its release must not end the singer's wait for her own note's
    // release), and what is left of the lane after smoothing, a ramp
    // through the values between two selections.
    std::vector<MidiAt> keyed;
    int selections = 0;
    for (const MidiAt& e : asFrames(song)) {
        if (e.bytes[0] == 0xBF && e.bytes[1] == 4 && e.bytes[2] < 63) {
            keyed.push_back({e.frame, {0x9F, e.bytes[2], 1}});
            keyed.push_back({e.frame + 5 * kFramesPerTick, {0x8F, e.bytes[2], 0}});
            ++selections;
        } else {
            keyed.push_back(e);
        }
    }
    ASSERT_EQ(selections, 4);
    for (uint32_t v = 40; v > 0; --v) keyed.push_back({13 * kFramesPerTick + v * 97, {0xBF, 4, uint8_t(v)}});
    std::stable_sort(keyed.begin(), keyed.end(), [](const MidiAt& a, const MidiAt& b) { return a.frame < b.frame; });

    for (bool keys : {true, false}) {
        for (uint32_t block : {1u, 256u}) {
            SCOPED_TRACE(std::string(keys ? "keys on" : "keys off") + ", block " + std::to_string(block));
            auto h = loaded();
            h->setControl("textKeys", keys ? 1.0f : 0.0f);
            const long d = firstDifference(h->run(kSongFrames, block, keyed), expected);
            if (keys) EXPECT_EQ(d, -1);
            else EXPECT_NE(d, -1) << "the fixture must show what the keys mend";
        }
    }
}

// The song starts where the host's transport starts rolling: wherever the
// host activated the plugin, and whatever it played before, a render from
// the transport's start is the same.
TEST_F(Lv2Host, TransportStartStartsTheSongAfresh) {
    for (double rate : {kRate, 48000.0, 96000.0}) {
        SCOPED_TRACE("rate " + std::to_string(int(rate)));
        const std::vector<MidiAt> events = songEventsAt(rate);
        const auto frames = uint32_t(rate * kSongFrames / kRate);
        auto fresh = loaded(rate);
        const std::vector<float> expected = fresh->run(frames, 256, events);
        if (rate == kRate) {
            EXPECT_EQ(firstDifference(expected, render(kSongFrames)), -1);
        }
        for (uint32_t before : {0u, 3001u}) {
            SCOPED_TRACE(std::to_string(before) + " frames played before");
            auto h = loaded(rate);
            h->run(before, 256, events);  // sounding notes and effect tails
            h->rollAt(0);
            EXPECT_EQ(firstDifference(h->run(frames, 100, events), expected), -1);
            // Stopped and rolled again mid-block: the song starts over at that frame.
            h->stopTransport();
            h->run(500, 500);
            std::vector<MidiAt> later = events;
            for (MidiAt& e : later) e.frame += 77;
            h->rollAt(77);
            const std::vector<float> again = h->run(frames + 77, 128, later);
            EXPECT_EQ(firstDifference(std::vector<float>(again.begin() + 2 * 77, again.end()), expected), -1);
        }
    }
}

// A host that compensates the latency the plugin reports (Ardour does, at
// any rate but 44100 Hz) reads its tracks that far ahead of its transport.
// The blocks before the roll, the latency long, carry positions said
// stopped that count up from minus the latency, and the MIDI of the song's
// first frames; the position that starts the roll, at 0, comes with the
// block after them. The song starts with that MIDI: from the roll on, the
// output is a fresh start's, the latency into it.
TEST_F(Lv2Host, LatencyCompensatingHostKeepsTheMidiItSentBeforeTheRoll) {
    for (double rate : {48000.0, 96000.0}) {
        for (uint32_t pieces : {1u, 2u}) {  // the latency's frames in one block or in two
            SCOPED_TRACE("rate " + std::to_string(int(rate)) + ", " + std::to_string(pieces) + " blocks before");
            const std::vector<MidiAt> events = songEventsAt(rate);
            const auto frames = uint32_t(rate * kSongFrames / kRate);
            const std::vector<float> fresh = loaded(rate)->run(frames, 256, events);
            auto h = loaded(rate);
            h->run(3001, 256, events);  // sounding notes and effect tails
            const auto latency = uint32_t(h->control("latency"));
            ASSERT_GT(latency, 0u);
            std::vector<MidiAt> early, rest;
            for (const MidiAt& e : events) {
                if (e.frame < latency) early.push_back(e);
                else rest.push_back({e.frame - latency, e.bytes});
            }
            ASSERT_FALSE(early.empty()) << "the song must begin within the latency";
            // The roll plays the kept frames again on the audio thread, without allocating.
            h->audioThreadEnter = [] { countingAllocations = true; };
            h->audioThreadLeave = [] { countingAllocations = false; };
            allocationsCounted = 0;
            for (uint32_t sent = 0, k = 0; k < pieces; ++k) {
                const uint32_t n = k + 1 < pieces ? latency / pieces : latency - sent;
                std::vector<MidiAt> piece;
                for (const MidiAt& e : early)
                    if (e.frame >= sent && e.frame < sent + n) piece.push_back({e.frame - sent, e.bytes});
                h->stopTransport(int64_t(sent) - int64_t(latency));
                h->run(n, n, piece);
                sent += n;
            }
            h->rollAt(0, 0);
            const std::vector<float> got = h->run(frames - latency, 256, rest);
            EXPECT_EQ(firstDifference(got, std::vector<float>(fresh.begin() + 2 * long(latency), fresh.end())), -1);
            EXPECT_EQ(allocationsCounted, 0);
        }
    }
}

// What the engine hears of a compiled song, read off playtune-dump's
// event streams: every message at the frame it plays on.
std::vector<MidiAt> songMessages(const fs::path& image) {
    const fs::path listing = image.string() + ".streams";
    const std::string dump =
        std::string(PLAYTUNE_DUMP) + " --image " + image.string() + " --streams > " + listing.string();
    if (std::system(dump.c_str()) != 0) return {};
    std::ifstream in(listing);
    std::vector<MidiAt> out;
    std::string line;
    const std::regex head("^tick \\d+ frame (\\d+): (.*)$");
    for (std::smatch m; std::getline(in, line);) {
        if (!std::regex_match(line, m, head)) continue;
        const auto frame = uint32_t(std::stoul(m[1]));
        std::istringstream bytes(m[2]);
        std::vector<uint8_t> stream;
        for (std::string hex; bytes >> hex;) stream.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
        uint8_t status = 0;
        for (size_t i = 0; i < stream.size() && stream[i] != 0xFD;) {
            if (stream[i] & 0x80) status = stream[i++];
            const size_t n = (status >> 4) == 0xC ? 1 : 2;
            std::vector<uint8_t> message = {status};
            message.insert(message.end(), stream.begin() + long(i), stream.begin() + long(i + n));
            out.push_back({frame, message});
            i += n;
        }
    }
    return out;
}

double correlation(const float* a, const float* b, size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * double(b[i]);
        aa += double(a[i]) * double(a[i]);
        bb += double(b[i]) * double(b[i]);
    }
    return ab / std::sqrt(aa * bb);
}

// A host that starts song A at 60 s sends only the song's messages from
// there on, as a sequencer does after a locate: no program change, no
// controller from before. Each channel takes them from the bank's song, so
// what follows sounds as the song does there. The singer is left out here;
// her place in her text has a test of its own.
TEST_F(Lv2Host, StartingMidSongPlaysEachChannelAsTheSongHasItThere) {
    const fs::path songToml = fs::path(PLAYTUNE_SOURCE_DIR) / "songs/a/song.toml";
    constexpr uint32_t kStart = 60 * 44100, kLength = 10 * 44100, kSettle = 2 * 44100, kWindow = 4410;
    constexpr uint8_t kSinger = 15;
    const std::vector<float> song = render(kStart + kLength, songToml, "--mute 16");
    ASSERT_EQ(song.size(), 2u * (kStart + kLength));
    std::vector<MidiAt> fromStart;
    for (const MidiAt& e : songMessages(dir / "song.img"))
        if (e.frame >= kStart && e.frame < kStart + kLength && (e.bytes[0] & 0x0F) != kSinger)
            fromStart.push_back({e.frame - kStart, e.bytes});
    ASSERT_GT(fromStart.size(), 100u);
    const float* expected = song.data() + 2 * size_t(kStart);

    for (bool chased : {true, false}) {
        SCOPED_TRACE(chased ? "the bank's song beside it" : "a bank alone");
        fs::path bankPath = songToml;
        if (!chased) {  // the same bank without its MIDI file: nothing to take the state from
            bankPath = dir / "alone.toml";
            std::ifstream a(songToml);
            std::stringstream t;
            t << a.rdbuf();
            writeFile(bankPath, std::regex_replace(t.str(), std::regex("midi = \"song.mid\""), "midi = \"none.mid\""));
        }
        auto h = loaded(kRate, kSeed, bankPath);
        h->rollAt(0, kStart);
        const std::vector<float> got = h->run(kLength, 512, fromStart);
        // Notes that began before the start are not sent again: the
        // comparison leaves out the first seconds, where they would still sound.
        const size_t skip = 2 * size_t(kSettle);
        const size_t n = got.size() - skip;
        const double level = 20 * std::log10(rms(got.data() + skip, n) / rms(expected + skip, n));
        // The loudness over time (RMS of 100 ms stretches, in dB) follows the song's.
        std::vector<float> a, b;
        for (size_t i = skip; i + 2 * kWindow <= got.size(); i += 2 * kWindow) {
            a.push_back(float(20 * std::log10(rms(got.data() + i, 2 * kWindow) + 1e-9)));
            b.push_back(float(20 * std::log10(rms(expected + i, 2 * kWindow) + 1e-9)));
        }
        double meanA = 0, meanB = 0;
        for (size_t i = 0; i < a.size(); ++i) meanA += a[i] / double(a.size()), meanB += b[i] / double(a.size());
        for (size_t i = 0; i < a.size(); ++i) a[i] -= float(meanA), b[i] -= float(meanB);
        const double r = correlation(a.data(), b.data(), a.size());
        std::printf("%s: level %+.2f dB, loudness curve correlation %.3f\n", chased ? "chased" : "alone", level, r);
        if (chased) {
            EXPECT_LT(std::fabs(level), 1.0);
            EXPECT_GT(r, 0.85);
        } else {
            EXPECT_TRUE(std::fabs(level) > 1.0 || r < 0.85) << "the fixture must show what the chase mends";
        }
    }
}

// The singer started mid-song sings from where the song has her in her
// text, at the speed the song gives her, not from the beginning of it. The
// host sends only her messages from the start point on; the song's render
// with her alone is the reference.
TEST_F(Lv2Host, StartingMidSongPutsTheSingerWhereTheSongHasHerInHerText) {
    const fs::path songToml = fs::path(PLAYTUNE_SOURCE_DIR) / "songs/a/song.toml";
    constexpr uint32_t kRate44 = 44100, kLength = 8 * kRate44, kWindow = kRate44 / 10;
    constexpr uint8_t kSinger = 15;
    const std::vector<float> song = render(80 * kRate44, songToml, "--solo 16");
    ASSERT_EQ(song.size(), 2u * 80 * kRate44);
    const std::vector<MidiAt> messages = songMessages(dir / "song.img");
    for (uint32_t second = 60; second <= 70; ++second) {
        const uint32_t start = second * kRate44;
        SCOPED_TRACE("start at " + std::to_string(second) + " s");
        std::vector<MidiAt> fromStart;
        for (const MidiAt& e : messages)
            if (e.frame >= start && e.frame < start + kLength && (e.bytes[0] & 0x0F) == kSinger)
                fromStart.push_back({e.frame - start, e.bytes});
        // Notes that began before the start are not sent again, as on every
        // channel, nor their tails: the comparison begins at her first note.
        const auto firstNote = std::find_if(fromStart.begin(), fromStart.end(), [](const MidiAt& e) {
            return (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0;
        });
        ASSERT_NE(firstNote, fromStart.end());
        auto h = loaded(kRate, kSeed, songToml);
        h->rollAt(0, start);
        const std::vector<float> got = h->run(kLength, 512, fromStart);
        const float* expected = song.data() + 2 * size_t(start);
        const size_t skip = 2 * size_t(firstNote->frame), n = got.size() - skip;
        const double level = 20 * std::log10(rms(got.data() + skip, n) / rms(expected + skip, n));
        // Her loudness in 100 ms stretches where the song has her sing: each
        // syllable's vowel has its own level, so the wrong place in the text
        // (or the wrong speed) shows as dBs apart.
        double apart = 0;
        int sung = 0;
        for (size_t i = skip; i + 2 * kWindow <= got.size(); i += 2 * kWindow) {
            const double want = 20 * std::log10(rms(expected + i, 2 * kWindow) + 1e-9);
            if (want < -60) continue;
            apart += std::fabs(20 * std::log10(rms(got.data() + i, 2 * kWindow) + 1e-9) - want);
            ++sung;
        }
        ASSERT_GT(sung, 10);
        apart /= sung;
        std::printf("singer from %u s: level %+.2f dB, %.2f dB apart per 100 ms\n", second, level, apart);
        EXPECT_LT(std::fabs(level), 1.0);
        EXPECT_LT(apart, 2.0);
    }
}

// A host that loads the bank, plays a while, then deactivates and
// activates before recording gets the render from its frame 0.
TEST_F(Lv2Host, ActivationStartsTheEngineAfresh) {
    const std::vector<float> expected = render(kSongFrames);
    auto h = loaded();
    h->run(5000, 256, asFrames(songEvents()));
    h->deactivate();
    h->activate();
    EXPECT_EQ(firstDifference(h->run(kSongFrames, 512, asFrames(songEvents())), expected), -1);
}

// A host that never sets the seed gets the same samples from every render
// of a session: the port's default is playtune-render's seed, not the
// cycle counter.
TEST_F(Lv2Host, DefaultSeedRendersTheSameSamplesTwice) {
    for (double rate : {kRate, 96000.0}) {
        SCOPED_TRACE("rate " + std::to_string(int(rate)));
        const std::vector<MidiAt> events = songEventsAt(rate);
        const auto frames = uint32_t(rate * kSongFrames / kRate);
        auto first = loaded(rate, std::nullopt);
        EXPECT_EQ(first->control("seed"), 1.0f);
        const std::vector<float> once = first->run(frames, 256, events);
        EXPECT_EQ(firstDifference(once, loaded(rate, std::nullopt)->run(frames, 256, events)), -1);
        EXPECT_EQ(firstDifference(once, loaded(rate, 1)->run(frames, 256, events)), -1);
        EXPECT_NE(firstDifference(once, loaded(rate, 2)->run(frames, 256, events)), -1)
            << "the fixture's sound must depend on the seed";
    }
}

TEST_F(Lv2Host, BrokenBankKeepsThePreviousBankAndReportsWhere) {
    const fs::path broken = dir / "broken.toml";
    writeFile(broken, "[globals]\nreverbTime = 70\n[patch.x]\nprogram = \"zero\"\n");
    const fs::path unparsable = dir / "unparsable.toml";
    writeFile(unparsable, "[globals\nreverbTime = 70\n");
    const std::vector<MidiAt> events = asFrames(songEvents());

    auto reference = loaded();
    const std::vector<float> expected = reference->run(kSongFrames, 256, events);
    // The song runs on while the two bad files are offered in the gap.
    constexpr uint32_t kSplit = 3100, kGap = 512;
    std::vector<MidiAt> head, rest;
    for (const MidiAt& e : events) {
        ASSERT_FALSE(e.frame >= kSplit && e.frame < kSplit + kGap) << "the gap must hold no event";
        if (e.frame < kSplit) head.push_back(e);
        else rest.push_back({e.frame - kSplit - kGap, e.bytes});
    }
    auto h = loaded();
    std::vector<float> got = h->run(kSplit, 256, head);
    for (const fs::path& bad : {broken, unparsable}) {
        h->setBank(bad.string());
        const std::vector<float> more = h->run(kGap / 2, kGap / 2);
        got.insert(got.end(), more.begin(), more.end());
    }
    const std::vector<float> tail = h->run(kSongFrames - kSplit - kGap, 256, rest);
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_EQ(firstDifference(got, expected), -1);

    ASSERT_EQ(h->log().size(), 2u);
    EXPECT_TRUE(std::regex_search(h->log()[0], std::regex("broken\\.toml:4:11: program must be an integer")))
        << h->log()[0];
    EXPECT_TRUE(std::regex_search(h->log()[1], std::regex("unparsable\\.toml:1:\\d+: "))) << h->log()[1];
    for (const std::string& line : h->log())
        EXPECT_NE(line.find("(the previous bank stays)"), std::string::npos) << line;

    // With no bank before it, the broken one leaves the instrument silent, and says so.
    auto first = loaded(kRate, kSeed, broken);
    EXPECT_TRUE(silent(first->run(kSongFrames, 256, events)));
    ASSERT_EQ(first->log().size(), 1u);
    EXPECT_NE(first->log()[0].find("(no bank is loaded: the instrument stays silent)"), std::string::npos)
        << first->log()[0];
}

TEST_F(Lv2Host, TwoInstancesAtOnceDoNotDisturbEachOther) {
    const std::vector<MidiAt> events = asFrames(songEvents());
    std::vector<MidiAt> other;  // the same song an octave down, on another seed
    for (MidiAt e : events) {
        if ((e.bytes[0] & 0xE0) == 0x80 && (e.bytes[0] & 0x0F) != 15) e.bytes[1] -= 12;
        other.push_back(e);
    }
    auto a = loaded(kRate, 1), b = loaded(48000.0, 77);
    const std::vector<float> soloA = a->run(kSongFrames, 128, events);
    const std::vector<float> soloB = b->run(kSongFrames, 128, other);

    auto c = loaded(kRate, 1), d = loaded(48000.0, 77);
    std::vector<float> gotC, gotD;
    for (uint32_t start = 0; start < kSongFrames; start += 128) {
        auto slice = [&](const std::vector<MidiAt>& all) {
            std::vector<MidiAt> s;
            for (const MidiAt& e : all)
                if (e.frame >= start && e.frame < start + 128) s.push_back({e.frame - start, e.bytes});
            return s;
        };
        const uint32_t n = std::min(128u, kSongFrames - start);
        std::vector<float> x = c->run(n, n, slice(events)), y = d->run(n, n, slice(other));
        gotC.insert(gotC.end(), x.begin(), x.end());
        gotD.insert(gotD.end(), y.begin(), y.end());
    }
    EXPECT_EQ(firstDifference(gotC, soloA), -1);
    EXPECT_EQ(firstDifference(gotD, soloB), -1);
    EXPECT_NE(firstDifference(soloA, soloB), -1);
}

// The plugin's state in its text form, as a session file keeps it.
std::string savedState(World& world, Host& h, const fs::path& dir) {
    LilvState* state = lilv_state_new_from_instance(
        world.plugin(), h.instance(), world.mapFeature(), nullptr, nullptr, nullptr, dir.c_str(),
        [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
            auto* host = static_cast<Host*>(user);
            static float value;
            value = host->control(symbol);
            *size = sizeof value;
            *type = host->world().map("http://lv2plug.in/ns/ext/atom#Float");
            return &value;
        },
        &h, 0, nullptr);
    if (!state) return {};
    char* text = lilv_state_to_string(world.world(), world.mapFeature(), world.unmapFeature(), state,
                                      "urn:playtune:test:state", nullptr);
    lilv_state_free(state);
    std::string out = text ? text : "";
    lilv_free(text);
    return out;
}

void restoreState(World& world, Host& h, const std::string& text) {
    LilvState* back = lilv_state_new_from_string(world.world(), world.mapFeature(), text.c_str());
    ASSERT_NE(back, nullptr);
    lilv_state_restore(
        back, h.instance(),
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
            // A port the plugin no longer has (an older session's) is left out, as hosts do.
            auto* host = static_cast<Host*>(user);
            if (size == sizeof(float) && host->hasControl(symbol))
                host->setControl(symbol, *static_cast<const float*>(value));
        },
        &h, 0, nullptr);
    lilv_state_free(back);
}

TEST_F(Lv2Host, SavedStateRestoresTheSameSound) {
    const std::vector<MidiAt> events = asFrames(songEvents());
    auto original = loaded();
    editPad(*original);
    const std::vector<float> expected = original->run(kSongFrames, 256, events);
    EXPECT_NE(firstDifference(expected, render(kSongFrames)), -1) << "the edit must be heard";
    const std::string text = savedState(world, *original, dir / "state");
    EXPECT_NE(text.find("song.toml"), std::string::npos) << text;

    Host restored(world, kRate, 0);
    restoreState(world, restored, text);
    EXPECT_EQ(restored.control("seed"), float(kSeed));
    EXPECT_EQ(firstDifference(restored.run(kSongFrames, 256, events), expected), -1);
    EXPECT_EQ(restored.parameter("osc1Color"), 100);
    EXPECT_TRUE(restored.log().empty());
}

// A parameter's default as the plugin's description gives it to hosts.
int describedDefault(World& world, const std::string& symbol) {
    LilvNode* subject = lilv_new_uri(world.world(), (PLAYTUNE_LV2_PARAM_PREFIX + symbol).c_str());
    LilvNode* predicate = lilv_new_uri(world.world(), LILV_NS_LV2 "default");
    LilvNode* value = lilv_world_get(world.world(), subject, predicate, nullptr);
    const int out = value ? lilv_node_as_int(value) : -1;
    for (LilvNode* n : {subject, predicate, value}) lilv_node_free(n);
    return out;
}

// Every parameter the description lists as writable, by symbol.
std::vector<std::string> writableParameters(World& world) {
    LilvNode* writable = lilv_new_uri(world.world(), "http://lv2plug.in/ns/ext/patch#writable");
    LilvNodes* nodes = lilv_plugin_get_value(world.plugin(), writable);
    std::vector<std::string> out;
    const std::string prefix = PLAYTUNE_LV2_PARAM_PREFIX;
    LILV_FOREACH(nodes, i, nodes) {
        const std::string uri = lilv_node_as_uri(lilv_nodes_get(nodes, i));
        const std::string symbol = uri.substr(prefix.size());
        if (symbol != "bank" && symbol != "export") out.push_back(symbol);
    }
    lilv_nodes_free(nodes);
    lilv_node_free(writable);
    return out;
}

struct Shown {
    const char* symbol;
    int value;  // -1: the described default
};

// What the host shows is what plays. After a bank loads and whenever the
// edited program changes, the plugin tells the host every value that plays
// (patch:Set on its notify port): the bank's, not the defaults of the
// description. A host with a small notify buffer gets them over a few blocks.
TEST_F(Lv2Host, HostIsToldTheValuesThatPlay) {
    const std::vector<std::string> all = writableParameters(world);
    ASSERT_GT(all.size(), 100u);
    const struct {
        int program;  // selected after the load; -1: none
        std::vector<Shown> shown;
    } cases[] = {
        {-1,
         {{"program", 0},
          {"reverbTime", 70},
          {"reverbInput", 90},
          {"delayLeft", 20},
          {"osc1Mode", 2},
          {"osc1Color", 40},
          {"osc2Detune", 70},
          {"flt1Cutoff", 60},
          {"maxPolyphony", 4},
          {"env1Attack", -1}}},
        {3,
         {{"program", 3},
          {"reverbTime", 70},
          {"osc1Mode", 1},
          {"osc1Color", 40},
          {"env1Attack", 40},
          {"env1Release", 70},
          {"maxPolyphony", 4}}},
        {5, {{"program", 5}, {"chanLevel", 110}, {"osc1Mode", -1}, {"maxPolyphony", -1}}},
        {7, {{"program", 7}, {"reverbTime", 70}, {"osc1Color", -1}, {"chanLevel", -1}}},  // no patch there
    };
    for (uint32_t capacity : {65536u, 400u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("program " + std::to_string(c.program) + ", notify buffer " + std::to_string(capacity));
            auto h = std::make_unique<Host>(world, kRate, kSeed);
            h->setNotifyCapacity(capacity);
            h->setBank(bank.string());
            h->run(64, 64);
            if (c.program >= 0) h->setParameter("program", c.program);
            const uint32_t blocks = capacity < 1000 ? 120 : 2;
            h->run(64 * blocks, 64);
            for (const Shown& v : c.shown)
                EXPECT_EQ(h->parameter(v.symbol), v.value >= 0 ? v.value : describedDefault(world, v.symbol))
                    << v.symbol;
            for (const std::string& symbol : all) EXPECT_GE(h->parameter(symbol), 0) << symbol << " never told";
            // Asked again (patch:Get, as a host asks when it opens its
            // controls), every value is told once more.
            h->forgetParameters();
            h->askParameters();
            h->run(64 * blocks, 64);
            for (const std::string& symbol : all) EXPECT_GE(h->parameter(symbol), 0) << symbol << " not told again";
        }
    }
}

// A host's edit is heard and told back as it plays: clamped into range; and
// a value the control already has is no edit, so it does not pin the bank
// file's value in the session.
TEST_F(Lv2Host, HostEditsAreToldBackAsTheyPlay) {
    const struct {
        const char* symbol;
        int set, told;
        bool edit;
    } cases[] = {
        {"osc1Color", 100, 100, true}, {"osc1Mode", 99, 5, true},    {"reverbTime", -4, 0, true},
        {"osc1Color", 40, 40, false},  {"maxPolyphony", 0, 1, true}, {"reverbTime", 70, 70, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " = " + std::to_string(c.set));
        auto h = loaded();
        h->run(64, 64);
        h->forgetParameters();
        h->setParameter(c.symbol, c.set);
        h->run(64, 64);
        EXPECT_EQ(h->parameter(c.symbol), c.told);
        const std::string state = savedState(world, *h, dir / "state");
        EXPECT_EQ(state.find(std::string(c.symbol) + " " + std::to_string(c.told)) != std::string::npos, c.edit)
            << state.substr(0, 2000);
    }
}

// A saved state lists the values that play, and a restore tells them to the host.
TEST_F(Lv2Host, SavedStateShowsTheValuesThatPlay) {
    auto original = loaded();
    editPad(*original);
    const std::string text = savedState(world, *original, dir / "state");
    const std::vector<Shown> expected = {{"program", 3},     {"reverbTime", 30}, {"reverbInput", 90},
                                         {"osc1Color", 100}, {"env1Attack", 40}, {"env1Release", 20}};
    for (const Shown& v : expected)
        EXPECT_TRUE(std::regex_search(
            text, std::regex(std::string("instrument#") + v.symbol + ">\\s+\"?" + std::to_string(v.value) + "\\b")))
            << v.symbol << " in\n"
            << text.substr(0, 3000);
    Host restored(world, kRate, 0);
    restoreState(world, restored, text);
    restored.run(64, 64);
    for (const Shown& v : expected) EXPECT_EQ(restored.parameter(v.symbol), v.value) << v.symbol;
}

// A session saved before the controls were parameters kept its edits as
// text and its control values as ports that are gone: it restores with its
// edits heard and told.
TEST_F(Lv2Host, SessionFromBeforeTheParametersRestores) {
    const std::vector<MidiAt> events = asFrames(songEvents());
    auto original = loaded();
    editPad(*original);
    const std::vector<float> expected = original->run(kSongFrames, 256, events);
    std::string bankText = kBank;
    bankText = std::regex_replace(bankText, std::regex("\\\\"), "\\\\");
    bankText = std::regex_replace(bankText, std::regex("\""), "\\\"");
    const std::string old = std::string(R"(@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<urn:playtune:test:state>
	a pset:Preset ;
	lv2:appliesTo <urn:playtune:lv2:instrument> ;
	lv2:port [ lv2:symbol "seed" ; pset:value 4242.0 ] ,
		[ lv2:symbol "program" ; pset:value 3.0 ] ,
		[ lv2:symbol "osc1Color" ; pset:value 100.0 ] ,
		[ lv2:symbol "reverbTime" ; pset:value 30.0 ] ;
	state:state [
		<urn:playtune:lv2:instrument#edits> """global reverbTime 30
program 3 osc1Color 100
program 3 env1Release 20
""" ;
		<urn:playtune:lv2:instrument#bankText> """)") +
                            bankText + R"(""" ;
		<urn:playtune:lv2:instrument#bank> ")" +
                            bank.string() + R"("^^atom:Path
	] .
)";
    Host restored(world, kRate, 0);
    restoreState(world, restored, old);
    EXPECT_EQ(firstDifference(restored.run(kSongFrames, 256, events), expected), -1);
    EXPECT_EQ(restored.parameter("reverbTime"), 30);
    EXPECT_EQ(restored.parameter("program"), 0);  // the edited program was a port
    EXPECT_EQ(restored.parameter("osc1Color"), 40);
    restored.setParameter("program", 3);
    restored.run(64, 64);
    EXPECT_EQ(restored.parameter("osc1Color"), 100);
    EXPECT_EQ(restored.parameter("env1Release"), 20);
    EXPECT_TRUE(restored.log().empty()) << restored.log().front();
}

// A session moved, copied or archived without its bank file plays the bank
// it kept, and says so; while the file exists, the file's bank plays.
TEST_F(Lv2Host, SessionPlaysItsKeptBankWhenTheFileIsGone) {
    const std::vector<MidiAt> events = asFrames(songEvents());
    auto original = loaded();
    editPad(*original);
    const std::vector<float> expected = original->run(kSongFrames, 256, events);
    const std::string text = savedState(world, *original, dir / "state");

    std::string edited = kBank;
    edited.replace(edited.find("osc1Color = 40"), 14, "osc1Color = 90");
    writeFile(bank, edited);
    Host fromFile(world, kRate, 0);
    restoreState(world, fromFile, text);
    EXPECT_NE(firstDifference(fromFile.run(kSongFrames, 256, events), expected), -1) << "the file's own bank plays";

    fs::rename(bank, dir / "moved.toml");
    Host fromSession(world, kRate, 0);
    restoreState(world, fromSession, text);
    EXPECT_EQ(firstDifference(fromSession.run(kSongFrames, 256, events), expected), -1);
    ASSERT_EQ(fromSession.log().size(), 1u);
    EXPECT_NE(fromSession.log()[0].find("playing the bank kept in the session"), std::string::npos)
        << fromSession.log()[0];
    EXPECT_NE(fromSession.log()[0].find("song.toml"), std::string::npos) << fromSession.log()[0];
}

// Host rates. The engine runs at 44100 Hz inside and its frames are
// converted to the host's rate, so every rate plays the sound of 44100 Hz,
// late by the latency the plugin reports.
constexpr double kOtherRates[] = {22050, 32000, 48000, 88200, 96000, 176400, 192000};

// Every extreme a patch can reach on one program each: the oscillator
// modes, every filter mode at full resonance (low and high cutoff), every
// distortion mode at full drive.
std::string extremeBank(int& programs) {
    std::string t = "midi = \"song.mid\"\n[globals]\nreverbTime = 127\nreverbInput = 127\n";
    int program = 0;
    auto patch = [&](const std::string& body) {
        t += "[patch.p" + std::to_string(program) + "]\nprogram = " + std::to_string(program) + "\n" + body;
        ++program;
    };
    for (int mode = 1; mode <= 5; ++mode) patch("osc1Mode = " + std::to_string(mode) + "\nosc1Color = 127\n");
    for (int mode = 1; mode <= 5; ++mode)
        for (int cutoff : {20, 127})
            patch("osc1Mode = 2\nflt1Mode = " + std::to_string(mode) + "\nflt1Cutoff = " + std::to_string(cutoff) +
                  "\nflt1Resonance = 127\nflt2Mode = " + std::to_string(mode) +
                  "\nflt2Resonance = 127\nfilterRouting = 1\n");
    for (int mode = 1; mode <= 9; ++mode)
        patch("osc1Mode = 2\ndistMode = " + std::to_string(mode) + "\ndistDrive = 127\ndistParamA = 127\n");
    programs = program;
    return t;
}

// One note held for 0.5 s, then 0.25 s of release: times in fiftieths of a
// second, which are whole frames at 44100 Hz and at every rate above, so
// the engine hears the events at the same frames at every rate.
constexpr double kNoteSeconds = 0.5, kTakeSeconds = 0.75;
constexpr double kAudible = 1e-4;  // RMS
std::vector<MidiAt> oneNote(int program, double rate) {
    return {{0, {0xC0, uint8_t(program)}}, {0, {0x90, 57, 100}}, {uint32_t(rate * kNoteSeconds), {0x80, 57, 0}}};
}

// The 44100 Hz take converted to rate by another resampler (soxr, very high quality).
std::vector<float> resampled(const std::vector<float>& take, double rate) {
    std::vector<float> out(size_t(double(take.size()) * rate / kRate) + 64);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    size_t made = 0;
    soxr_oneshot(kRate, rate, 2, take.data(), take.size() / 2, nullptr, out.data(), out.size() / 2, &made, &io, &q,
                 nullptr);
    out.resize(2 * made);
    return out;
}

TEST_F(Lv2Host, EveryProgramSoundsAtEveryRateAsAt44100) {
    const fs::path extreme = dir / "extreme.toml";
    int extremes = 0;
    writeFile(extreme, extremeBank(extremes));
    const struct {
        fs::path bank;
        int programs;
    } banks[] = {{fs::path(PLAYTUNE_SOURCE_DIR) / "songs/a/song.toml", 16},
                 {fs::path(PLAYTUNE_SOURCE_DIR) / "songs/b/song.toml", 16},
                 {extreme, extremes}};
    double worstLevel = 0, worstMatch = -300;
    for (const auto& b : banks) {
        std::vector<std::vector<float>> reference;
        auto at44 = loaded(kRate, kSeed, b.bank);
        ASSERT_TRUE(at44->ok());
        for (int program = 0; program < b.programs; ++program) {
            at44->deactivate();
            at44->activate();
            reference.push_back(at44->run(uint32_t(kRate * kTakeSeconds), 256, oneNote(program, kRate)));
        }
        for (double rate : kOtherRates) {
            auto h = loaded(rate, kSeed, b.bank);
            ASSERT_TRUE(h->ok());
            for (int program = 0; program < b.programs; ++program) {
                SCOPED_TRACE(b.bank.filename().string() + " program " + std::to_string(program) + " at " +
                             std::to_string(int(rate)) + " Hz");
                h->deactivate();
                h->activate();
                const uint32_t frames = uint32_t(rate * kTakeSeconds);
                const std::vector<float> out = h->run(frames, 300, oneNote(program, rate));
                const auto latency = size_t(h->control("latency"));
                ASSERT_GT(latency, 0u);
                ASSERT_LE(latency, size_t(rate * 0.003));
                const std::vector<float>& ref = reference[size_t(program)];
                float peak = 0, refPeak = 0;
                for (float x : out) {
                    ASSERT_TRUE(std::isfinite(x));
                    peak = std::max(peak, std::fabs(x));
                }
                for (float x : ref) refPeak = std::max(refPeak, std::fabs(x));
                EXPECT_LE(peak, 1.5f * refPeak + 1e-3f);               // a hard edge rings over by a quarter or so
                if (rms(ref.data(), ref.size()) < kAudible) continue;  // an extreme that is silent at 44100 Hz too
                // The level of the 44100 Hz take within the band the host's rate
                // carries, in dB. Under 44100 Hz the two resamplers' edges of the
                // pass band differ where a hi-hat or a resonant high-pass has
                // much of its energy.
                const bool fullBand = rate >= kRate;
                const std::vector<float> expected = resampled(ref, rate);
                const size_t n = std::min(out.size() - 2 * latency, expected.size());
                const double level = 20 * std::log10(rms(out.data() + 2 * latency, n) / rms(expected.data(), n));
                EXPECT_LT(std::fabs(level), fullBand ? 1.0 : 3.0);
                // Sample for sample against the other resampler's conversion: a
                // wrong pitch, time or latency leaves a residual about as loud as
                // the take.
                double residual = 0;
                for (size_t i = 0; i < n; ++i) {
                    const double d = double(out[2 * latency + i]) - double(expected[i]);
                    residual += d * d;
                }
                const double match = 10 * std::log10(residual / double(n)) - 20 * std::log10(rms(expected.data(), n));
                EXPECT_LT(match, fullBand ? -12.0 : -6.0);
                if (fullBand) {
                    worstLevel = std::max(worstLevel, std::fabs(level));
                    worstMatch = std::max(worstMatch, match);
                }
            }
        }
    }
    std::printf("from 44100 Hz up: worst level difference %.3f dB, worst residual %.1f dB\n", worstLevel, worstMatch);
}

// The samples depend on the host's frames alone: not on its block size, nor
// on how long it ran before the last activation.
TEST_F(Lv2Host, OtherRatesGiveTheSameSamplesWhateverTheBlocksAndActivation) {
    for (double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE("rate " + std::to_string(int(rate)));
        const std::vector<MidiAt> events = songEventsAt(rate);
        const auto frames = uint32_t(rate * kSongFrames / kRate);
        auto first = loaded(rate);
        const std::vector<float> expected = first->run(frames, 128, events);
        ASSERT_FALSE(silent(expected));
        for (uint32_t block : {1u, 64u, 1000u, 4096u}) {
            for (uint32_t before : {0u, 777u}) {
                SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(before) + " frames before");
                auto h = loaded(rate);
                h->run(before, 256, events);
                h->deactivate();
                h->activate();
                EXPECT_EQ(firstDifference(h->run(frames, block, events), expected), -1);
            }
        }
    }
}

// run() and the bank's installation never allocate, at the engine's rate
// and with the conversion to another; nor do the parameters' messages, nor
// a transport start's chase.
TEST_F(Lv2Host, NeverAllocatesOnTheAudioThread) {
#ifdef PLAYTUNE_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator is not counted";
#endif
    for (double rate : {kRate, 96000.0}) {
        SCOPED_TRACE("rate " + std::to_string(int(rate)));
        auto h = loaded(rate);
        h->audioThreadEnter = [] { countingAllocations = true; };
        h->audioThreadLeave = [] { countingAllocations = false; };
        allocationsCounted = 0;
        const long seenBefore = allocationsSeen;
        h->run(kSongFrames, 256, asFrames(songEvents()));
        h->setBank(bank.string());  // loaded on the worker, installed between two blocks
        h->run(kSongFrames, 100, asFrames(songEvents()));
        EXPECT_EQ(h->announcedBank(), bank.string());
        // Parameters set, another program shown, every value asked for,
        // and told over several blocks of a small notify buffer.
        h->setNotifyCapacity(400);
        h->setParameter("program", 3);
        h->setParameter("osc1Color", 99);
        h->setParameter("reverbTime", 12);
        h->askParameters();
        h->setControl("textKeys", 1);  // and the singer's text chosen by a key
        std::vector<MidiAt> keyed = asFrames(songEvents());
        keyed.push_back({kSongFrames - 10, {0x9F, 1, 100}});
        h->run(kSongFrames, 100, keyed);
        EXPECT_EQ(h->parameter("osc1Color"), 99);
        EXPECT_EQ(h->parameter("env1Attack"), 40);
        // Transport starts mid-song, before and after the singer's
        // selection: every channel and her place in the text are chased.
        for (uint32_t tick : {10u, 20u, 26u}) {
            h->rollAt(5, uint64_t(tick) * kFramesPerTick);
            h->run(kSongFrames / 4, 100);
            h->stopTransport();
            h->run(100, 100);
        }
        EXPECT_GT(allocationsSeen, seenBefore) << "the worker's load allocates: the count must see it";
        EXPECT_EQ(allocationsCounted, 0);
    }
}

// A rate the instrument cannot play at says so once and stays silent.
TEST_F(Lv2Host, UnplayableRateStaysSilentWithOneMessage) {
    for (double rate : {4000.0, 400000.0, 44100.5}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        auto h = loaded(rate);
        ASSERT_TRUE(h->ok());
        EXPECT_TRUE(silent(h->run(4096, 512, asFrames(songEvents()))));
        ASSERT_EQ(h->log().size(), 1u);
        EXPECT_NE(h->log()[0].find("cannot play at"), std::string::npos) << h->log()[0];
    }
}

// A save of the bank file is heard within a second of audio, through a fresh start.
TEST_F(Lv2Host, ReloadsTheBankWhenItsFileIsSaved) {
    auto h = loaded();
    h->run(4410, 64, asFrames(songEvents()));
    std::string edited = kBank;
    edited.replace(edited.find("osc1Color = 40"), 14, "osc1Color = 90");
    writeFile(bank, edited);
    fs::last_write_time(bank, fs::last_write_time(bank) + std::chrono::seconds(1));
    // The block that announces the new bank is the first of the fresh engine.
    ASSERT_TRUE(h->runUntilBankAnnounced(64, uint32_t(kRate) / 64));
    EXPECT_EQ(h->announcedBank(), bank.string());
    const std::vector<float> reloaded = h->run(kSongFrames, 64, asFrames(songEvents()));
    auto fresh = loaded();
    fresh->run(64, 64);
    EXPECT_EQ(firstDifference(reloaded, fresh->run(kSongFrames, 64, asFrames(songEvents()))), -1);

    writeFile(bank, kBank);
    auto before = loaded();
    before->run(64, 64);
    EXPECT_NE(firstDifference(reloaded, before->run(kSongFrames, 64, asFrames(songEvents()))), -1);
    EXPECT_TRUE(h->log().empty());
}

// A control is heard from the next internal frame, on the program it selects.
TEST_F(Lv2Host, ControlsEditTheSelectedProgramFromTheNextInternalFrame) {
    constexpr uint32_t kAt = 20 * 128;  // an internal frame boundary
    const std::vector<MidiAt> events = asFrames(songEvents());
    std::vector<MidiAt> head, tail;
    for (const MidiAt& e : events) {
        if (e.frame < kAt) head.push_back(e);
        else tail.push_back({e.frame - kAt, e.bytes});
    }
    auto plain = loaded();
    const std::vector<float> unchanged = plain->run(kSongFrames, 128, events);

    // Program 0 plays on channel 0 and program 3 on channel 1 across the
    // boundary; program 7 has no patch in the bank, so its edit is not heard.
    const struct {
        int program;
        const char* symbol;
        int value;
        bool heard;
    } edits[] = {{0, "osc1Color", 100, true},
                 {0, "flt1Mode", 3, true},
                 {3, "osc1Color", 100, true},
                 {0, "reverbTime", 10, true},
                 {7, "osc1Color", 100, false}};
    for (const auto& edit : edits) {
        SCOPED_TRACE(std::string(edit.symbol) + " of program " + std::to_string(edit.program));
        auto h = loaded();
        h->setParameter("program", edit.program);
        std::vector<float> got = h->run(kAt, 128, head);
        h->setParameter(edit.symbol, edit.value);
        const std::vector<float> rest = h->run(kSongFrames - kAt, 128, tail);
        got.insert(got.end(), rest.begin(), rest.end());
        const long d = firstDifference(got, unchanged);
        if (edit.heard) {
            EXPECT_GE(d, long(2 * kAt));
            EXPECT_LT(d, long(2 * (kAt + 128)));
        } else {
            EXPECT_EQ(d, -1);
        }
    }
}

// The edited bank written as TOML compiles to what the plugin played.
TEST_F(Lv2Host, ExportedBankCompilesToTheSameSound) {
    auto h = loaded();
    editPad(*h);
    h->setParameter("program", 0);
    h->run(1, 1);
    h->setParameter("flt1Cutoff", 30);
    h->setParameter("maxPolyphony", 2);
    h->run(1, 1);
    const fs::path exported = dir / "edited.toml";
    h->exportBank(exported.string());
    h->run(1, 1);
    ASSERT_TRUE(fs::exists(exported)) << (h->log().empty() ? "" : h->log().back());
    EXPECT_NE(h->log().back().find("exported"), std::string::npos);
    h->deactivate();
    h->activate();
    const std::vector<float> played = h->run(kSongFrames, 256, asFrames(songEvents()));

    fs::copy_file(dir / "song.mid", dir / "edited.mid");
    const std::vector<float> compiled = render(kSongFrames, exported);
    ASSERT_EQ(compiled.size(), 2u * kSongFrames);
    EXPECT_EQ(firstDifference(played, compiled), -1);
    EXPECT_NE(firstDifference(played, render(kSongFrames)), -1) << "the edits must be heard";
}

}  // namespace
}  // namespace playtune
