// The LV2 instrument in a real host library: the built bundle loaded by URI,
// banks set through the path parameter, MIDI at chosen frames, compared
// sample for sample with the song tools' render of the same bank and MIDI.
#include <gtest/gtest.h>

#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "plugin/lv2/test_host.h"
#include "tools/songfile/midi_file.h"

namespace playtune {
namespace {

namespace fs = std::filesystem;
using lv2test::Host;
using lv2test::MidiAt;
using lv2test::World;

constexpr double kRate = 44100.0;
constexpr uint32_t kSeed = 4242;
// 50 ticks per quarter at 500000 us per quarter: every tick is exactly 441 frames.
constexpr uint16_t kTicksPerQuarter = 50;
constexpr uint32_t kFramesPerTick = 441;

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
struct Event {
    uint32_t tick;
    uint8_t status, data1, data2;
};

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
        {0, 0xC0, 0, 0},
        {0, 0xC1, 3, 0},
        {0, 0xCF, 5, 0},
        {0, 0x90, 60, 100},
        {0, 0x91, 48, 80},
        {3, 0x90, 64, 90},
        {5, 0xB0, 1, 90},
        {7, 0x80, 60, 0},
        {9, 0x90, 67, 127},
        {9, 0xE0, 0, 80},
        {11, 0xB1, 7, 60},
        {12, 0x80, 64, 0},
        {12, 0xBF, 4, 1},
        {12, 0xBF, 5, 80},
        {12, 0x9F, 60, 100},
        {14, 0x80, 67, 64},
        {15, 0x91, 55, 70},
        {18, 0x8F, 60, 0},
        {20, 0xC0, 3, 0},
        {20, 0x90, 72, 110},
        {22, 0x81, 48, 0},
        {22, 0x81, 55, 0},
        {24, 0x80, 72, 0},
        {25, 0xBF, 4, 0},
        {25, 0x9F, 62, 90},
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

std::vector<uint8_t> midiFile(const std::vector<Event>& ev) {
    MidiFile f;
    f.format = 0;
    f.division = kTicksPerQuarter;
    MidiTrack t;
    t.events.push_back(midiTempo(0, 500000));
    for (const Event& e : ev) {
        MidiEvent m;
        m.tick = e.tick;
        m.status = e.status;
        m.data1 = e.data1;
        m.data2 = e.data2;
        t.events.push_back(m);
    }
    f.tracks.push_back(t);
    return writeMidi(f);
}

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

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

class Lv2Host : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("playtune-lv2-" + std::string(::testing::UnitTest::GetInstance()
                                                                                  ->current_test_info()
                                                                                  ->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        bank = dir / "song.toml";
        writeFile(bank, kBank);
        const std::vector<uint8_t> mid = midiFile(songEvents());
        std::ofstream(dir / "song.mid", std::ios::binary).write(reinterpret_cast<const char*>(mid.data()), std::streamsize(mid.size()));
    }
    void TearDown() override { fs::remove_all(dir); }

    // playtune-compile, then playtune-render with the seed.
    std::vector<float> render(uint32_t frames, const fs::path& toml = {}) {
        const fs::path img = dir / "song.img", raw = dir / "song.f32";
        const std::string compile =
            std::string(PLAYTUNE_COMPILE) + " -q " + (toml.empty() ? bank : toml).string() + " -o " + img.string();
        if (std::system(compile.c_str()) != 0) return {};
        const std::string render = std::string(PLAYTUNE_RENDER) + " --image " + img.string() + " --seed " +
                                   std::to_string(kSeed) + " --frames " + std::to_string(frames) +
                                   " --format f32 -o " + raw.string();
        if (std::system(render.c_str()) != 0) return {};
        return readFloats(raw);
    }

    // A host with the bank loaded and the engine fresh at its next frame.
    std::unique_ptr<Host> loaded(double rate = kRate, uint32_t seed = kSeed, const fs::path& path = {}) {
        auto h = std::make_unique<Host>(world, rate, seed);
        if (!h->ok()) return h;
        h->setBank((path.empty() ? bank : path).string());
        h->run(1, 1);  // the path goes in with this block, the worker loads it after
        return h;
    }

    // Edits of program 3 and of a global, then a fresh start.
    static void editPad(Host& h) {
        h.setControl("program", 3);
        h.run(1, 1);
        h.setControl("osc1Color", 100);
        h.setControl("env1Release", 20);
        h.setControl("reverbTime", 30);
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

TEST_F(Lv2Host, SavedStateRestoresTheSameSound) {
    const std::vector<MidiAt> events = asFrames(songEvents());
    auto original = loaded();
    editPad(*original);
    const std::vector<float> expected = original->run(kSongFrames, 256, events);
    EXPECT_NE(firstDifference(expected, render(kSongFrames)), -1) << "the edit must be heard";

    LilvState* state = lilv_state_new_from_instance(
        world.plugin(), original->instance(), world.mapFeature(), nullptr, nullptr, nullptr, (dir / "state").c_str(),
        [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
            auto* h = static_cast<Host*>(user);
            static float value;
            value = h->control(symbol);
            *size = sizeof value;
            *type = h->world().map("http://lv2plug.in/ns/ext/atom#Float");
            return &value;
        },
        original.get(), 0, nullptr);
    ASSERT_NE(state, nullptr);
    // Through its text form, as a session file keeps it.
    char* text = lilv_state_to_string(world.world(), world.mapFeature(), world.unmapFeature(), state,
                                      "urn:playtune:test:state", nullptr);
    lilv_state_free(state);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("song.toml"), std::string::npos) << text;
    LilvState* back = lilv_state_new_from_string(world.world(), world.mapFeature(), text);
    lilv_free(text);
    ASSERT_NE(back, nullptr);

    Host restored(world, kRate, 0);
    lilv_state_restore(
        back, restored.instance(),
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t) {
            if (size == sizeof(float)) static_cast<Host*>(user)->setControl(symbol, *static_cast<const float*>(value));
        },
        &restored, 0, nullptr);
    lilv_state_free(back);
    EXPECT_EQ(restored.control("seed"), float(kSeed));
    EXPECT_EQ(restored.control("osc1Color"), 100.0f);
    EXPECT_EQ(firstDifference(restored.run(kSongFrames, 256, events), expected), -1);
    EXPECT_TRUE(restored.log().empty());
}

// Other host rates run at the host's rate; a rate the engine cannot run
// says so once and stays silent.
TEST_F(Lv2Host, RunsAtTheHostRateOrStaysSilentWithOneMessage) {
    const struct {
        double rate;
        bool plays;
    } cases[] = {{48000, true}, {88200, true}, {96000, true}, {192000, false}, {4000, false}, {44100.5, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        const uint32_t frames = uint32_t(c.rate * 0.5);
        const uint32_t perTick = uint32_t(c.rate / 100);
        std::vector<MidiAt> events;
        for (const MidiAt& e : asFrames(songEvents())) events.push_back({e.frame / kFramesPerTick * perTick, e.bytes});
        auto h = loaded(c.rate);
        ASSERT_TRUE(h->ok());
        const std::vector<float> out = h->run(frames, 512, events);
        EXPECT_EQ(!silent(out), c.plays);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x); }));
        if (c.plays) {
            EXPECT_TRUE(h->log().empty());
        } else {
            ASSERT_EQ(h->log().size(), 1u);
            EXPECT_NE(h->log()[0].find("cannot run at"), std::string::npos) << h->log()[0];
        }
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
        float value;
        bool heard;
    } edits[] = {{0, "osc1Color", 100, true}, {0, "flt1Mode", 3, true}, {3, "osc1Color", 100, true}, {0, "reverbTime", 10, true}, {7, "osc1Color", 100, false}};
    for (const auto& edit : edits) {
        SCOPED_TRACE(std::string(edit.symbol) + " of program " + std::to_string(edit.program));
        auto h = loaded();
        h->setControl("program", float(edit.program));
        std::vector<float> got = h->run(kAt, 128, head);
        h->setControl(edit.symbol, edit.value);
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
    h->setControl("program", 0);
    h->run(1, 1);
    h->setControl("flt1Cutoff", 30);
    h->setControl("maxPolyphony", 2);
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
