// The singer's chase from the bank's checkpoints against the full replay of
// her text from her last selection: the same state, the same sound after it,
// wherever the transport starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plugin/lv2/bank.h"
#include "plugin/lv2/instrument.h"
#include "plugin/lv2/speech_chase.h"
#include "tests/plugin/song_events.h"

namespace playtune {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kRate = 44100;
constexpr uint32_t kSeed = 4242;
constexpr uint64_t kFramesPerTick = test::kFramesPerTick;

// The texts without a song: text 0 from the song's start, round and round.
const char* const kAloneBank = R"([patch.voice]
program = 5

[speech]
texts = ["3aa 2iy 4ow h eh l ow w er l d 2ax"]
)";

// First three seconds held at a wait, the same state from one checkpoint to
// the next, before her note lets her go on. Then one text selected and held
// for a minute: she sings it round and round with no wait, through a speed
// and a formant change, so that a late start replays all of it from the
// selection.
const char* const kHeldBank = R"(midi = "held.mid"

[patch.voice]
program = 5
chanLevel = 110

[speech]
texts = ["!h eh l ow _", "3aa 2iy 4ow h eh l ow w er l d 2ax"]
)";

using test::Event;
using test::midiFile;

const std::vector<Event> kHeldEvents = {
    {0, 0xCF, 5, 0},     {0, 0xBF, 4, 0},      {300, 0x9F, 64, 90},  {400, 0x8F, 64, 0},
    {500, 0xBF, 4, 1},   {510, 0x9F, 60, 100}, {1500, 0xBF, 4, 68},  {2600, 0xBF, 5, 90},
    {3300, 0xBF, 4, 65}, {6000, 0x8F, 60, 0},  {6100, 0x9F, 62, 90}, {6400, 0x8F, 62, 0},
};
constexpr uint64_t kHeldEnd = 6400 * kFramesPerTick;

// Field by field, floats bit for bit: the record has padding a copy need not keep.
template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
::testing::AssertionResult sameSpeech(const Speech& a, const Speech& b) {
    const SpeechState &x = a.state, &y = b.state;
    const char* differs = nullptr;
    if (!sameBits(a.speechSpeed, b.speechSpeed)) differs = "speed";
    else if (!sameBits(a.formantScale, b.formantScale)) differs = "formant scale";
    else if (!sameBits(x.current, y.current)) differs = "current parameters";
    else if (!sameBits(x.target, y.target)) differs = "target parameters";
    else if (!sameBits(x.res, y.res) || !sameBits(x.outRes, y.outRes)) differs = "resonators";
    else if (!sameBits(x.prevExcitation, y.prevExcitation) || !sameBits(x.noiseSeed, y.noiseSeed) ||
             !sameBits(x.noiseState, y.noiseState) || !sameBits(x.dc1, y.dc1) || !sameBits(x.dc2, y.dc2))
        differs = "source and output state";
    else if (x.stepLeft != y.stepLeft || x.frameSlot != y.frameSlot || x.frameTicks != y.frameTicks ||
             x.phoneme != y.phoneme || x.durationMult != y.durationMult || !sameBits(x.invFrameLen, y.invFrameLen))
        differs = "step";
    else if (x.textStart != y.textStart || x.textPos != y.textPos) differs = "text or place";
    else if (x.prevFrame != y.prevFrame || x.curFrame != y.curFrame) differs = "frame rows";
    else if (x.waitNoteOn != y.waitNoteOn || x.waitNoteOff != y.waitNoteOff) differs = "waits";
    if (!differs) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the singer's " << differs << " differ";
}

struct Player {
    Instrument in;
    explicit Player(const Bank& bank) {
        EXPECT_TRUE(instrumentSetRate(in, int32_t(kRate)));
        in.bank = &bank;
        in.seed = kSeed;
    }
    ~Player() { instrumentFree(in); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // The song's own messages from `from` on for `frames`, as a host would
    // send them after a start there.
    std::vector<float> play(const std::vector<ChaseEvent>& song, uint64_t from, uint64_t frames) {
        std::vector<float> left(frames), right(frames);
        uint64_t done = 0;
        auto renderTo = [&](uint64_t to) {
            instrumentRender(in, left.data() + done, right.data() + done, uint32_t(to - done));
            done = to;
        };
        for (const ChaseEvent& e : song) {
            if (e.frame < from) continue;
            if (e.frame >= from + frames) break;
            renderTo(e.frame - from);
            const uint8_t m[3] = {e.status, e.data1, e.data2};
            instrumentMidi(in, m, (e.status >> 4) == 0xC ? 2 : 3);
        }
        renderTo(frames);
        left.insert(left.end(), right.begin(), right.end());
        return left;
    }
};

class Lv2SpeechChase : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / ("playtune-chase-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "held.toml", std::ios::binary) << kHeldBank;
        std::ofstream(dir / "alone.toml", std::ios::binary) << kAloneBank;
        const std::vector<uint8_t> mid = midiFile(kHeldEvents);
        std::ofstream(dir / "held.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(mid.data()), std::streamsize(mid.size()));
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::unique_ptr<Bank> load(const fs::path& path) {
        std::string error;
        std::unique_ptr<Bank> bank = loadBank(path.string(), error);
        EXPECT_TRUE(bank) << error;
        return bank;
    }

    fs::path dir;
};

// Start points (engine frames) around checkpoints, selections, speed and
// formant changes, waits, the song's end and past it.
TEST_F(Lv2SpeechChase, FromTheCheckpointIsTheFullReplayBitForBit) {
    const uint64_t s = kSpeechCheckpointFrames * 128;  // engine frames between checkpoints
    struct Case {
        const char* song;
        std::vector<uint64_t> starts;
    };
    const Case cases[] = {
        {"held",
         {0,
          1,
          127,
          128,
          s - 1,
          s,
          s + 1,
          2 * s - 1,
          10 * kRate,
          1500 * kFramesPerTick,
          1500 * kFramesPerTick + 1,
          2600 * kFramesPerTick,
          3300 * kFramesPerTick + 5,
          55 * kRate + 77,
          200 * kFramesPerTick,
          350 * kFramesPerTick,
          450 * kFramesPerTick,
          kHeldEnd - 1,
          kHeldEnd,
          kHeldEnd + 3 * s,
          kHeldEnd + 20 * s + 999,
          1200 * kRate + 3}},
        {"alone", {0, s - 1, s + 64, 40 * s + 7, 1200 * kRate + 3}},
        {"a",
         {13 * kRate, 30 * kRate, 59 * kRate, 59 * kRate + kRate * 3 / 10, 100 * kRate + 11, 142 * kRate,
          142 * kRate + kRate * 4 / 10, 200 * kRate + 129, 1200 * kRate + 3}},
    };
    double heard = 0;
    for (const Case& c : cases) {
        const std::string song = c.song;
        const fs::path path =
            song == "a" ? fs::path(PLAYTUNE_SOURCE_DIR) / "songs/a/song.toml" : dir / (song + ".toml");
        const std::unique_ptr<Bank> bank = load(path);
        ASSERT_TRUE(bank);
        ASSERT_FALSE(bank->speechCheckpoints.empty());
        ASSERT_EQ(bank->speechCheckpointSpacing, s);
        EXPECT_EQ(bank->chase.empty(), song == "alone");
        // Her state repeats by itself only once no message of hers is left.
        EXPECT_GT(bank->speechCycleLength, 0u);
        if (!bank->chase.empty()) {
            EXPECT_GE(bank->speechCycleFrom * s, bank->chase.back().frame);
        }
        std::printf("%s: %zu checkpoints of %zu bytes, her text comes round every %zu from %zu\n", c.song,
                    bank->speechCheckpoints.size(), sizeof(SpeechCheckpoint), bank->speechCycleLength,
                    bank->speechCycleFrom);
        // The reference: the same bank without checkpoints, and the singer
        // replayed from her last selection.
        Bank full = *bank;
        full.speechCheckpoints.clear();
        const uint64_t lastCheckpoint = (bank->speechCheckpoints.size() - 1) * s;
        for (uint64_t start : c.starts) {
            SCOPED_TRACE(std::string(c.song) + ": start at frame " + std::to_string(start));
            const SpeechCheckpointRef at = speechCheckpointAt(*bank, start);
            EXPECT_LE(at.frame, start);
            EXPECT_LT(start, at.frame + s) << "not the nearest checkpoint";
            if (at.frame < lastCheckpoint) {
                EXPECT_EQ(at.index * s, at.frame);
            }
            // Engines are large: on the heap.
            auto fast = std::make_unique<Player>(*bank), slow = std::make_unique<Player>(full);
            // The singer alone on fresh engines, then the whole instrument.
            instrumentStart(fast->in);
            chaseSpeechFromCheckpoint(fast->in.engine, *bank, start);
            instrumentStart(slow->in);
            chaseSpeech(slow->in.engine, full.chase, start);
            ASSERT_TRUE(sameSpeech(fast->in.engine.speech, slow->in.engine.speech));
            instrumentStart(fast->in);
            instrumentChase(fast->in, start);
            instrumentStart(slow->in);
            instrumentChase(slow->in, start);
            chaseSpeech(slow->in.engine, full.chase, start);
            ASSERT_TRUE(sameSpeech(fast->in.engine.speech, slow->in.engine.speech));
            const std::vector<float> a = fast->play(bank->chase, start, 2 * kRate);
            const std::vector<float> b = slow->play(bank->chase, start, 2 * kRate);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
            for (float x : a) heard += double(x) * double(x);
        }
    }
    EXPECT_GT(heard, 0.0) << "the singer must be heard after some of the starts";
}

}  // namespace
}  // namespace playtune
