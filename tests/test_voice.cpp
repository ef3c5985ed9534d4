// The voice path: routing, panning, balance, the amplitude ramp, and a
// golden render of a few notes through the whole engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"
#include "tests/support/fixtures.h"
#include "tests/support/golden.h"

using namespace playtune;
using namespace playtune::test;

namespace {

using VoiceParams = std::array<float, kVoiceParamCount>;

// The places of the voice parameters these tests set, from the table.
constexpr int kPan = voiceParam(VoiceUnit::kOutput, VoiceOutputParam::kPan);
// Each constant is a flat index into a voice parameter array, computed by voiceParam from a unit
// and one of its parameters, so the tests write the slot that matches that unit and parameter.
constexpr int kOsc1Mode = voiceParam(VoiceUnit::kOsc1, OscParam::kMode);
constexpr int kOsc1Color = voiceParam(VoiceUnit::kOsc1, OscParam::kColor);
constexpr int kOsc1Level = voiceParam(VoiceUnit::kOsc1, OscParam::kLevel);
constexpr int kOsc2Mode = voiceParam(VoiceUnit::kOsc2, OscParam::kMode);
constexpr int kOsc2Level = voiceParam(VoiceUnit::kOsc2, OscParam::kLevel);
constexpr int kOsc3Mode = voiceParam(VoiceUnit::kOsc3, OscParam::kMode);
constexpr int kFlt1Mode = voiceParam(VoiceUnit::kFlt1, FilterParam::kMode);
constexpr int kFlt1Cutoff = voiceParam(VoiceUnit::kFlt1, FilterParam::kCutoff);
constexpr int kFlt1Resonance = voiceParam(VoiceUnit::kFlt1, FilterParam::kResonance);
constexpr int kFlt2Mode = voiceParam(VoiceUnit::kFlt2, FilterParam::kMode);
constexpr int kFlt2Cutoff = voiceParam(VoiceUnit::kFlt2, FilterParam::kCutoff);
constexpr int kFlt2Resonance = voiceParam(VoiceUnit::kFlt2, FilterParam::kResonance);
// Routing and balance belong to the routing unit. The tests below set routing to 0, 1, 2 or 3, and
// the batch test also uses 256 and 258.
constexpr int kRouting = voiceParam(VoiceUnit::kRouting, RoutingParam::kRouting);
constexpr int kBalance = voiceParam(VoiceUnit::kRouting, RoutingParam::kBalance);
constexpr int kDistMode = voiceParam(VoiceUnit::kDist, DistParam::kMode);
constexpr int kEnv1Attack = voiceParam(VoiceUnit::kEnv1, EnvParam::kAttack);
constexpr int kEnv1Sustain = voiceParam(VoiceUnit::kEnv1, EnvParam::kSustain);
constexpr int kEnv1Level = voiceParam(VoiceUnit::kEnv1, EnvParam::kLevel);

// Every slot starts at 64, the pan that gives equal left and right gains. Oscillator 1 is the only
// source sounding, filter 1 is low-pass, filter 2 is high-pass and distortion is off. Envelope 1
// attacks at once and holds full level, so the amplitude reaches exactly 1 within the first frame.
VoiceParams neutralParams() {
    VoiceParams p{};
    p.fill(64.0f);
    p[kOsc1Mode] = 1.0f;  // oscillator 1 triangle/saw
    p[kOsc1Level] = 100.0f;
    p[kOsc2Mode] = p[kOsc3Mode] = 0.0f;
    p[kFlt1Mode] = 1.0f;  // filter 1 low-pass
    p[kFlt2Mode] = 3.0f;  // filter 2 high-pass
    p[kDistMode] = 0.0f;
    p[kEnv1Attack] = 0.0f;  // envelope 1: instant attack, full sustain
    p[kEnv1Sustain] = 128.0f;
    p[kEnv1Level] = 128.0f;
    return p;
}

// Holds one voice on the heap. Its bytes are zeroed before voiceInit, so the byte-wise comparisons
// below see a known value in any byte that voiceInit leaves alone. Construction applies the
// parameters and strikes note 60 at velocity 100.
struct VoiceRun {
    std::unique_ptr<Voice> v = std::make_unique<Voice>();
    // Scratch space for voiceRender: 280 floats, the same size the batch test gives each voice's
    // source buffer.
    std::vector<float> voiceBuffer = std::vector<float>(280);

    explicit VoiceRun(const VoiceParams& p) {
        std::memset(v.get(), 0, sizeof(Voice));
        voiceInit(*v, SeedSource{});
        voiceSet(*v, p.data(), kRate44100);
        voiceNoteOn(*v, 60, 100, kRate44100);
    }
    // Renders count frames of 128 samples each, with 256 floats of room per frame in a zeroed
    // buffer. It applies p again before every tick, so a test may pass the same parameters it
    // built the voice with.
    std::vector<float> frames(int count, const VoiceParams& p) {
        std::vector<float> out(size_t(count) * 256, 0.0f);
        for (int f = 0; f < count; ++f) {
            voiceSet(*v, p.data(), kRate44100);
            voiceTick(*v);
            voiceRender(*v, 128, out.data() + size_t(f) * 256, voiceBuffer.data());
        }
        return out;
    }
};

}  // namespace

TEST(Voice, PanAndBalanceConversions) {
    struct Case {
        float pan, left, right;
    };
    // Pan 0 is hard left and 128 is hard right. At 64 both gains are sqrt(0.5), an equal-power
    // centre. Values past 128, such as 200 and 255, give the same gains as 128.
    for (const Case& c : {Case{0, 1.0f, 0.0f}, Case{128, 0.0f, 1.0f}, Case{64, std::sqrt(0.5f), std::sqrt(0.5f)},
                          Case{200, 0.0f, 1.0f}, Case{255, 0.0f, 1.0f}}) {
        auto p = neutralParams();
        p[kPan] = c.pan;
        // The gains are read right after construction, so voiceSet alone must compute them, with
        // no tick.
        VoiceRun r(p);
        EXPECT_EQ(r.v->panLeft, c.left) << c.pan;
        EXPECT_EQ(r.v->panRight, c.right) << c.pan;
    }
    struct Bal {
        float b, w1, w2;
    };
    // The weights change by 1/64 per step away from 64. Going down fades filter 2, reaching 0 at
    // balance 0. Going up fades filter 1: at 127 it is 1 - 63/64 = 1/64, and at 96 it is 1 - 32/64
    // = 0.5.
    for (const Bal& c : {Bal{64, 1.0f, 1.0f}, Bal{0, 1.0f, 0.0f}, Bal{127, 1.0f / 64, 1.0f}}) {
        auto p = neutralParams();
        p[kBalance] = c.b;
        VoiceRun r(p);
        EXPECT_EQ(r.v->filter1Weight, c.w1) << c.b;
        EXPECT_EQ(r.v->filter2Weight, c.w2) << c.b;
    }
}

// Routings 1 and 3 must render identical samples over four frames, and routing 0 must render
// different ones.
TEST(Voice, SerialRoutingsAgreeAndSingleIgnoresFilterTwo) {
    auto p = neutralParams();
    p[kRouting] = 1;
    const std::vector<float> serial1 = VoiceRun(p).frames(4, p);
    p[kRouting] = 3;
    EXPECT_EQ(VoiceRun(p).frames(4, p), serial1);
    p[kRouting] = 0;
    VoiceRun single(p);
    const std::vector<float> one = single.frames(4, p);
    EXPECT_NE(one, serial1);
    EXPECT_EQ(single.v->filter[1].low, 0.0f);  // filter 2 never ran
    EXPECT_EQ(single.v->filter[1].band, 0.0f);
}

TEST(Voice, ParallelRoutingMixesWeightedFilterOutputs) {
    auto p = neutralParams();
    p[kRouting] = 2;
    p[kFlt2Mode] = 0;  // filter 2 bypassed: the raw oscillator sum
    p[kBalance] = 96;  // filter 1 x 0.5 + filter 2 x 1
    VoiceRun par(p);
    const std::vector<float> mixed = par.frames(2, p);
    // The three voices share the note and the default seed source. The first is the parallel mix,
    // the second runs filter 1 alone, and the third runs with filter 1 in mode 0 as well, which
    // leaves the dry oscillator sum. The mix must equal half of the second render plus the third,
    // sample by sample.
    p[kRouting] = 0;
    VoiceRun lone(p);
    const std::vector<float> f1 = lone.frames(2, p);
    p[kFlt1Mode] = 0;
    VoiceRun raw(p);
    const std::vector<float> dry = raw.frames(2, p);
    for (size_t i = 0; i < mixed.size(); ++i) EXPECT_NEAR(mixed[i], 0.5f * f1[i] + dry[i], 1e-6f) << i;
}

TEST(Voice, AmplitudeRampLandsOnTheEnvelopeAtTheFrameEnd) {
    auto p = neutralParams();
    VoiceRun r(p);
    r.frames(1, p);
    // The ramp's last value must be the envelope output mapped from 0..128 onto 0..1, which here
    // is exactly 1.
    EXPECT_EQ(r.v->amp, r.v->env[0].output / 128.0f);
    EXPECT_EQ(r.v->amp, 1.0f);
}

// A voice skips the sets of units whose parameters did not change. After
// every step of a random walk (parameters moved one, several or none at a
// time, values repeated, notes struck between sets, a render now and then)
// it must hold exactly what a voice that runs every set holds.
TEST(Voice, SkippedSetsLeaveWhatEverySetWouldMake) {
    // The fixed seed means a failure report's step number replays the same walk.
    std::mt19937 rng(99);
    VoiceParams p = neutralParams();
    VoiceRun skipping(p);
    std::vector<float> scratch(280), channel(256);
    for (int step = 0; step < 3000; ++step) {
        const int moves = int(rng() % 4);  // 0: the same parameters again
        // Each move picks any slot and a value from 0 to 128, so a move can also write back the
        // value a slot already holds.
        for (int m = 0; m < moves; ++m) p[rng() % kVoiceParamCount] = float(rng() % 129);
        if (rng() % 8 == 0) voiceNoteOn(*skipping.v, int32_t(30 + rng() % 60), 100, kRate44100);
        voiceSet(*skipping.v, p.data(), kRate44100);
        // The copy is taken after the skipping set, so the two voices differ only in whether
        // skipping was allowed. The byte comparison then catches any unit state the skip left
        // stale.
        Voice full = *skipping.v;
        full.lastParamsKnown = 0;  // forgets: runs every set
        voiceSet(full, p.data(), kRate44100);
        ASSERT_EQ(std::memcmp(&full, skipping.v.get(), sizeof full), 0) << "step " << step;
        // Ticking on about one step in four lets parameter changes pile up between ticks, and it
        // moves the voice on, so later sets start from a state the sound itself has changed.
        if (rng() % 4 == 0) {
            voiceTick(*skipping.v);
            voiceRender(*skipping.v, 128, channel.data(), scratch.data());
        }
    }
}

// The engine runs the filter sections of many voices side by side, sorted by
// routing into registers and loops of several kinds. Each voice must come
// out as if it ran alone: same samples, same states, same amplitude, over
// every voice count that fills registers and loops differently, with mixed
// routings (filter 1 alone, serial, parallel), all filter modes and both
// SIMD sets.
TEST(Voice, BatchesMatchOneVoiceAtATime) {
    std::mt19937 rng(7);
    // Each count runs once with the baseline set and once with the set processorSimdSet reports
    // for this machine, which may be the same set.
    const SimdSet sets[] = {SimdSet::kBaseline, processorSimdSet()};
    for (SimdSet simd : sets)
        for (int count : {1, 3, 4, 5, 8, 9, 12, 16, 17, 20, 24, 25, 28, 32}) {
            SCOPED_TRACE(::testing::Message() << "SIMD set " << int(simd) << ", " << count << " voices");
            std::vector<VoiceParams> params(static_cast<size_t>(count));
            std::vector<Voice> batched(static_cast<size_t>(count)), alone(static_cast<size_t>(count));
            for (int k = 0; k < count; ++k) {
                VoiceParams& p = params[size_t(k)];
                p = neutralParams();
                p[kOsc1Mode] = float(rng() % 4);
                p[kOsc2Mode] = float(rng() % 3);
                p[kFlt1Mode] = float(rng() % 8);
                p[kFlt1Cutoff] = float(20 + rng() % 100);
                p[kFlt1Resonance] = float(rng() % 129);
                p[kFlt2Mode] = float(rng() % 8);
                p[kFlt2Cutoff] = float(20 + rng() % 100);
                p[kFlt2Resonance] = float(rng() % 120);
                // Routing 0 is listed twice, so about two voices in seven run filter 1 alone. The
                // values 256 and 258 lie above the plain routings, so the batch sorter also meets
                // those.
                const float routings[] = {0, 0, 1, 2, 3, 256 + 2, 256};
                p[kRouting] = routings[rng() % 7];
                p[kBalance] = float(rng() % 128);
                p[kEnv1Sustain] = float(64 + rng() % 65);
                Voice& v = batched[size_t(k)];
                std::memset(&v, 0, sizeof v);
                // Each voice gets its own seed, k + 1. alone[k] is copied after the note-on, so
                // both copies start byte-identical.
                voiceInit(v, SeedSource{true, uint32_t(k + 1)});
                voiceSet(v, p.data(), kRate44100);
                voiceNoteOn(v, int32_t(40 + k), 100, kRate44100);
                alone[size_t(k)] = v;
            }
            // Each voice owns a 280-float slice of the source and amplitude buffers and a
            // 256-float slice of each mix buffer, found by multiplying k by those strides.
            std::vector<float> buf(static_cast<size_t>(count) * 280), amps(static_cast<size_t>(count) * 280);
            std::vector<float> mixBatched(static_cast<size_t>(count) * 256), mixAlone(static_cast<size_t>(count) * 256);
            // Running three frames carries filter state across calls, so state the batch loses
            // between frames shows up from the second frame on.
            for (int frame = 0; frame < 3; ++frame) {
                std::vector<Voice*> voices;
                std::vector<float*> bufs, ampBufs;
                for (int k = 0; k < count; ++k) {
                    Voice& v = batched[size_t(k)];
                    voiceTick(v);
                    voiceRenderSources(v, 128, buf.data() + k * 280);
                    voices.push_back(&v);
                    bufs.push_back(buf.data() + k * 280);
                    ampBufs.push_back(amps.data() + k * 280);
                }
                // The batched path splits voiceRender into three parts: per-voice sources, one
                // shared filter pass over all voices, then per-voice mixing. The lone copy runs
                // voiceRender for the same tick.
                voiceFilterBatch(voices.data(), bufs.data(), ampBufs.data(), count, 128, simd);
                for (int k = 0; k < count; ++k) {
                    voiceMix(batched[size_t(k)], 128, bufs[size_t(k)], ampBufs[size_t(k)], mixBatched.data() + k * 256);
                    voiceTick(alone[size_t(k)]);
                    std::vector<float> scratch(280);
                    voiceRender(alone[size_t(k)], 128, mixAlone.data() + k * 256, scratch.data());
                }
                for (int k = 0; k < count; ++k) {
                    // Samples and the whole Voice struct must match byte for byte rather than
                    // within a tolerance, so any rounding difference between batched and lone
                    // filtering fails.
                    ASSERT_EQ(std::memcmp(mixBatched.data() + k * 256, mixAlone.data() + k * 256, 256 * sizeof(float)),
                              0)
                        << "voice " << k << ", routing " << params[size_t(k)][kRouting] << ", frame " << frame;
                    ASSERT_EQ(std::memcmp(&batched[size_t(k)], &alone[size_t(k)], sizeof(Voice)), 0)
                        << "voice " << k << ", routing " << params[size_t(k)][kRouting] << ", frame " << frame;
                }
            }
        }
}

TEST(VoiceGolden, FewNotesThroughTheWholeEngine) {
    SongData s = basicSong();
    std::vector<PatchData> patches = plainPatches(4);
    patches[1].voice[kOsc1Mode] = 2;    // pulse
    patches[1].voice[kOsc1Color] = 32;  // quarter width
    patches[2].voice[kOsc1Mode] = 3;    // sine with a second noise oscillator
    patches[2].voice[kOsc2Mode] = 4;
    patches[2].voice[kOsc2Level] = 20;
    patches[3].voice[kOsc1Mode] = 5;  // phase modulation of a triangle
    patches[3].voice[kOsc2Mode] = 1;
    patches[3].voice[kOsc2Level] = 60;
    patches[3].voice[kFlt1Mode] = 1;  // low-pass
    patches[3].voice[kFlt1Cutoff] = 80;
    patches[3].mods = {{ModSource::kEnv1, 127, kFlt1Cutoff}};  // envelope 1 opens the filter
    s.patchMap = writePatchMap(patches);
    for (int c = 0; c < 4; ++c) {
        // Channel c plays patch c.
        s.channels[c].programs = {{0, uint8_t(c)}};
        for (int k = 0; k < 3; ++k) {
            // Onsets are staggered by 10 per channel and 40 per note, and each note is released 30
            // later. Pitch rises by 7 per channel and 2 per note, and velocity runs 60, 80, 100.
            // For example, channel 2, note 1 starts at 60 with pitch 64 and velocity 80, and stops
            // at 90.
            const uint32_t t = uint32_t(c * 10 + k * 40);
            s.channels[c].notes.push_back({t, uint8_t(48 + 7 * c + 2 * k), uint8_t(60 + 20 * k)});
            s.channels[c].notes.push_back({t + 30, uint8_t(48 + 7 * c + 2 * k), 0});
        }
    }
    // The fixed seed makes the noise oscillator repeat exactly, so the render can match the stored
    // golden data.
    OfflinePlayer op(writeSongImage(s), {true, 12345});
    const std::vector<float> out = op.render(22050);
    // The peak bounds fail with a readable message on near silence (below 0.05) or on samples at
    // or beyond full scale, apart from the golden match.
    float peak = 0;
    for (float x : out) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LT(peak, 1.0f);
    expectGolden("voice_notes", out);
}
