// Engine frame, event decoding and voice allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "synth/speech/speech_text.h"
#include "synth/voice/dsp.h"
#include "tests/support/fixtures.h"

using namespace playtune;
using namespace playtune::test;

namespace {

// The places of the patch parameters these tests set, from the table.
constexpr int kOsc2Mode = voiceParam(VoiceUnit::kOsc2, OscParam::kMode);
constexpr int kOsc2Level = voiceParam(VoiceUnit::kOsc2, OscParam::kLevel);
constexpr int kEnv1Release = voiceParam(VoiceUnit::kEnv1, EnvParam::kRelease);
constexpr int kDelayMix = channelParam(ChannelUnit::kDelay, DelayParam::kMix);
constexpr int kDelayLeft = channelParam(ChannelUnit::kDelay, DelayParam::kLeft);
constexpr int kDelayRight = channelParam(ChannelUnit::kDelay, DelayParam::kRight);

struct EngineFixture : ::testing::Test, EngineHarness {
    void start(const std::vector<PatchData>& patches = plainPatches()) { EngineHarness::start(patches); }
    int owner(int v) const { return e->s.voiceChannel[v]; }
};

double energy(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, v.size());
    double s = 0;
    for (size_t i = std::min(from, to); i < to; ++i) s += double(v[i]) * v[i];
    return s;
}

}  // namespace

TEST_F(EngineFixture, RequestSizesDoNotChangeTheFrames) {
    SongData s = basicSong();
    for (int c = 0; c < 4; ++c) {
        s.channels[c].programs = {{0, uint8_t(c)}};
        s.channels[c].notes = {{uint32_t(c * 7), uint8_t(48 + 5 * c), 100}, {uint32_t(60 + c), uint8_t(48 + 5 * c), 0}};
    }
    const std::vector<uint8_t> image = writeSongImage(s);
    const SeedSource seeds{true, 7};
    OfflinePlayer whole(image, seeds);
    const std::vector<float> reference = whole.render(20000, 20000);
    EXPECT_GT(energy(reference), 1.0);
    for (uint32_t request : {1u, 7u, 127u, 128u, 129u, 1000u}) {
        OfflinePlayer pieces(image, seeds);
        EXPECT_EQ(pieces.render(20000, request), reference) << request;
    }
}

// Rate constants and seeds belong to each engine: two engines in one process,
// at different rates and seeds and rendered block by block in turn, give the
// frames each gives alone.
TEST(EngineInstances, TwoEnginesInOneProcessDoNotMeet) {
    std::vector<PatchData> patches = plainPatches();
    patches[0].voice[kOsc2Mode] = 4;  // oscillator 2: seeded noise
    patches[0].voice[kOsc2Level] = 100;
    auto begin = [&](EngineHarness& h, int32_t rate, uint32_t seed) {
        h.e->seeds = {true, seed};
        h.start(patches, rate);
        h.events({0x90, 60, 100});
    };
    EngineHarness soloA, soloB, a, b;
    begin(soloA, 44100, 1);
    const std::vector<float> refA = soloA.render(4096);
    begin(soloB, 96000, 2);
    const std::vector<float> refB = soloB.render(4096);
    EXPECT_GT(energy(refA), 1.0);
    begin(a, 44100, 1);
    begin(b, 96000, 2);
    std::vector<float> outA, outB;
    for (int block = 0; block < 32; ++block) {
        const std::vector<float> x = a.render(128), y = b.render(128);
        outA.insert(outA.end(), x.begin(), x.end());
        outB.insert(outB.end(), y.begin(), y.end());
    }
    EXPECT_EQ(outA, refA);
    EXPECT_EQ(outB, refB);
}

TEST_F(EngineFixture, SplitAndAddFormsDeliverTheSameFrames) {
    start();
    events({0x90, 60, 100});
    std::vector<float> inter = render(300);
    start();
    events({0x90, 60, 100});
    std::vector<float> left(300, 0.0f), right(300, 0.0f);
    renderFrames(*e, left.data(), 300, right.data(), 0);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(left[i], inter[2 * i]);
        ASSERT_EQ(right[i], inter[2 * i + 1]);
    }
    // Adding a second render onto the first sums them sample by sample.
    start();
    events({0x90, 60, 100});
    std::vector<float> l2(300, 0.25f), r2(300, -0.5f);
    renderFrames(*e, l2.data(), 300, r2.data(), 1);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(l2[i], 0.25f + inter[2 * i]);
        ASSERT_EQ(r2[i], -0.5f + inter[2 * i + 1]);
    }
}

TEST_F(EngineFixture, NoteIsHeardFromTheNextFrameBoundary) {
    start();
    std::vector<float> a = render(10);
    events({0x90, 60, 100});
    std::vector<float> b = render(118 + 128);
    EXPECT_EQ(energy(a), 0.0);
    EXPECT_EQ(energy(b, 0, 2 * 118), 0.0);  // the rest of the frame already computed
    EXPECT_GT(energy(b, 2 * 118), 0.0);
}

TEST_F(EngineFixture, SilentUntilGlobalParamsAreSet) {
    patchMap = writePatchMap(plainPatches());
    initEngine(*e, patchMap.data(), 44100, uint32_t(patchMap.size()));
    events({0x90, 60, 100});
    EXPECT_EQ(energy(render(2000)), 0.0);
    // A system reset clears the global settings again: silence.
    start();
    events({0x90, 60, 100});
    EXPECT_GT(energy(render(1000)), 0.0);
    events({0xFF, 0x90, 60, 100});
    EXPECT_EQ(e->s.runningStatus, 0x90u);
    EXPECT_EQ(energy(render(2000)), 0.0);
}

TEST_F(EngineFixture, ConvertToPcm16RoundsEvenAndClampsAt32600) {
    const float in[] = {1.0f, -1.0f, 0.5f, 1.0f / 65536, 3.0f / 65536, 2.0f, -3.0f, std::nanf("")};
    const int16_t want[] = {32600, -32600, 16384, 0, 2, 32600, -32600, -32600};
    int16_t out[8] = {};
    convertToPcm16(in, out, sizeof out, 32768.0f);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
    int16_t one[2] = {7, 7};
    convertToPcm16(in, one, 3, 32768.0f);  // byteCount / 2 samples: just one
    EXPECT_EQ(one[1], 7);
}

TEST_F(EngineFixture, RunningStatusCarriesAcrossStreams) {
    start();
    events({0x90, 0x3C, 0x40, 0x3E, 0x40});
    EXPECT_EQ(owner(0), 0);
    EXPECT_EQ(owner(1), 0);
    EXPECT_EQ(e->s.voiceStamp[1], e->s.voiceStamp[0] + 1);
    const uint8_t noteOff[] = {0x3C, 0x00, 0xFD};  // 0x90 still running: a note off
    processEvents(*e, noteOff);
    EXPECT_EQ(e->s.voices[0].gate, 0);
    EXPECT_EQ(e->s.voices[1].gate, 1);
}

TEST_F(EngineFixture, DataByteWithoutStatusOrAfterSystemByteEndsQuietly) {
    start();
    events({0x3C, 0x40});
    for (int v = 0; v < kVoiceCount; ++v) EXPECT_EQ(owner(v), -1);
    // A data byte after a system status byte is skipped, not re-read forever.
    events({0xF8, 0x3C, 0x91, 0x40, 0x50});
    EXPECT_EQ(owner(0), 1);
    events({0xA0, 1, 2, 0xD0, 3, 0xE0, 4, 5});  // pressure and bend consume their bytes
    EXPECT_EQ(owner(1), -1);
}

TEST_F(EngineFixture, StealsOldestReleasedVoiceFromAnyChannelWhenAllAreTaken) {
    std::vector<PatchData> patches = plainPatches();
    for (PatchData& p : patches) p.maxPolyphony = 32;
    start(patches);
    for (int i = 0; i < 16; ++i) events({0x90, uint8_t(40 + i), 100});
    for (int i = 0; i < 16; ++i) events({0x91, uint8_t(40 + i), 100});
    events({0x81, 45, 0, 0x80, 50, 0});  // voice 21 and then voice 10 released
    events({0x92, 70, 100});
    EXPECT_EQ(owner(10), 2);  // smaller stamp than voice 21
    events({0x92, 71, 100});
    EXPECT_EQ(owner(21), 2);
    events({0x92, 72, 100});  // all gated: the oldest of all, voice 0
    EXPECT_EQ(owner(0), 2);
    EXPECT_EQ(e->s.voices[0].note, 72);
}

TEST_F(EngineFixture, ChannelAtItsLimitRetriggersItsOwnVoice) {
    std::vector<PatchData> patches = plainPatches();
    patches[0].maxPolyphony = 1;
    patches[1].maxPolyphony = 2;
    start(patches);
    events({0x90, 60, 100, 62, 100});
    EXPECT_EQ(owner(0), 0);
    EXPECT_EQ(owner(1), -1);
    EXPECT_EQ(e->s.voices[0].note, 62);
    // Channel 1 at two voices: the released one goes first, else the oldest.
    events({0xC1, 1, 0x91, 40, 100, 41, 100});
    events({0x81, 41, 0});
    events({0x91, 42, 100});
    EXPECT_EQ(e->s.voices[2].note, 42);
    events({0x91, 43, 100});
    EXPECT_EQ(e->s.voices[1].note, 43);
}

TEST_F(EngineFixture, PolyphonyZeroAndMissingProgramsPlayNothing) {
    std::vector<PatchData> patches = plainPatches(2);
    patches[1].maxPolyphony = 0;
    start(patches);
    events({0xC0, 1, 0x90, 60, 100});
    EXPECT_EQ(owner(0), -1);
    events({0xC0, 9, 0x90, 60, 100});  // no entry for program 9 in a two-patch map
    EXPECT_EQ(owner(0), -1);
    EXPECT_EQ(energy(render(1000)), 0.0);
}

TEST_F(EngineFixture, NoteOffReleasesTheLowestMatchingGatedVoice) {
    start();
    events({0x90, 60, 100, 60, 90});
    events({0x80, 60, 0});
    EXPECT_EQ(e->s.voices[0].gate, 0);
    EXPECT_EQ(e->s.voices[1].gate, 1);
    events({0x80, 60, 0});
    EXPECT_EQ(e->s.voices[1].gate, 0);
    events({0x80, 61, 0});  // no such note: nothing changes
}

TEST_F(EngineFixture, ControllersHardStopVersusRelease) {
    start();
    events({0x90, 60, 100, 0x91, 62, 100});
    events({0xB0, 120, 0});
    EXPECT_EQ(owner(0), -1);
    EXPECT_EQ(owner(1), 1);
    events({0x90, 64, 100});
    events({0xB0, 123, 0});
    EXPECT_EQ(owner(0), 0);  // released, still sounding
    EXPECT_EQ(e->s.voices[0].gate, 0);
    EXPECT_EQ(e->s.voices[1].gate, 1);
    events({0xB1, 7, 55, 0xB1, 8, 99});
    EXPECT_EQ(e->s.controls[1].controller[6], 55);
}

TEST_F(EngineFixture, ProgramChangeFreesVoicesOnlyForAnotherProgram) {
    start();
    events({0x90, 60, 100, 0xB0, 1, 20, 0xB0, 7, 90});
    events({0xC0, 0});  // same program: voices keep sounding, controllers 1..6 cleared
    EXPECT_EQ(owner(0), 0);
    EXPECT_EQ(e->s.controls[0].controller[0], 0);
    EXPECT_EQ(e->s.controls[0].controller[6], 90);
    events({0xC0, 0x83});  // bit 7 cleared: program 3
    EXPECT_EQ(e->s.controls[0].program, 3);
    EXPECT_EQ(owner(0), -1);
}

TEST_F(EngineFixture, VoiceEndingInATickIsFreedBeforeItRenders) {
    std::vector<PatchData> patches = plainPatches();
    patches[0].voice[kEnv1Release] = 0;  // release 0: ends at the first tick after note off
    start(patches);
    events({0x90, 60, 100});
    render(256);
    events({0x80, 60, 0});
    render(128);  // delivers the rest of nothing: boundary of frame 3
    EXPECT_EQ(owner(0), -1);
}

TEST_F(EngineFixture, ChannelWithoutVoicesKeepsItsDelayFrozen) {
    std::vector<PatchData> patches = plainPatches();
    patches[0].channel[kDelayMix] = 96;   // half wet
    patches[0].channel[kDelayLeft] = 64;  // 512-sample delays
    patches[0].channel[kDelayRight] = 64;
    patches[0].voice[kEnv1Release] = 0;  // release 0: the voice ends at the first tick after note off
    start(patches);
    events({0x90, 60, 100});
    render(1024);
    events({0x80, 60, 0});
    render(128);
    ASSERT_EQ(owner(0), -1);
    const ModDelay before = e->s.channels[0].delay;
    const std::vector<float> line(e->channelLines[0][0], e->channelLines[0][0] + kChannelLineLength);
    render(4096);
    EXPECT_EQ(e->s.channels[0].delay.writePos, before.writePos);
    EXPECT_EQ(std::vector<float>(e->channelLines[0][0], e->channelLines[0][0] + kChannelLineLength), line);
    events({0x90, 60, 100});
    render(128);
    EXPECT_NE(e->s.channels[0].delay.writePos, before.writePos);
}

TEST_F(EngineFixture, SpeechHooksFollowChannel15Messages) {
    start();
    SpeechState& st = e->speech.state;
    auto arm = [&] { st.waitNoteOn = st.waitNoteOff = 1; };
    arm();
    events({0x9E, 60, 100, 0xBE, 123, 0});  // channel 14: not the speech channel
    EXPECT_EQ(st.waitNoteOn, 1u);
    EXPECT_EQ(st.waitNoteOff, 1u);
    events({0x9F, 60, 0});  // velocity 0: a note off only
    EXPECT_EQ(st.waitNoteOn, 1u);
    EXPECT_EQ(st.waitNoteOff, 0u);
    arm();
    events({0x9F, 60, 100});
    EXPECT_EQ(st.waitNoteOn, 0u);
    EXPECT_EQ(st.waitNoteOff, 1u);
    events({0xBF, 124, 0});
    EXPECT_EQ(st.waitNoteOff, 0u);
    arm();
    events({0x8F, 61, 0});  // no voice holds note 61: the hook runs all the same
    EXPECT_EQ(st.waitNoteOff, 0u);
}

TEST_F(EngineFixture, SpeechTicksEveryFrameButRendersOnlyWithAVoiceOn15) {
    start();
    const char* texts[64] = {"ah"};
    setSpeechTexts(e->speech, texts);
    render(128 * 4);
    const SpeechState& st = e->speech.state;
    // The interpreter moved the target, but nothing ramped towards it.
    EXPECT_NE(std::memcmp(&st.current, &st.target, sizeof st.current), 0);
    const SpeechParams before = st.current;
    render(128 * 4);
    EXPECT_EQ(std::memcmp(&st.current, &before, sizeof before), 0);
    events({0x9F, 60, 100});
    render(128);
    EXPECT_NE(std::memcmp(&st.current, &before, sizeof before), 0);
}
