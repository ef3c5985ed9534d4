// Song compiler and decompiler: MIDI mapping, tempo merging, the image's
// delta and column encoding, every compile error, the byte-exact round trip,
// and the song time: every event plays within a millisecond of its MIDI time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "songformat/song_image.h"
#include "synth/speech/phonemes.h"
#include "synth/speech/speech_text.h"
#include "player/song_trace.h"
#include "songformat/image_writer.h"
#include "songformat/file_io.h"
#include "songformat/file_kind.h"
#include "songformat/midi_file.h"
#include "songformat/song_compiler.h"
#include "songformat/song_decompiler.h"

using namespace playtune;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- MIDI bytes written by hand ----

Bytes varLen(uint32_t v) {
    // Builds a MIDI variable-length number: seven bits per byte, lowest group last, and every
    // earlier byte gets 0x80. For example, 200 becomes 0x81 0x48, and 0 becomes one 0x00 byte.
    Bytes out{uint8_t(v & 0x7F)};
    while (v >>= 7) out.insert(out.begin(), uint8_t(0x80 | (v & 0x7F)));
    return out;
}

// One track event, with delta counted in ticks from the previous event of the same track.
struct Ev {
    uint32_t delta;
    Bytes raw;  // status and data, or data alone under running status
};

// Builds an MTrk chunk: each event's delta then its bytes, followed by the end-of-track meta event
// at delta 0.
Bytes track(const std::vector<Ev>& events) {
    Bytes body;
    for (const Ev& e : events) {
        const Bytes d = varLen(e.delta);
        body.insert(body.end(), d.begin(), d.end());
        body.insert(body.end(), e.raw.begin(), e.raw.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    // The big-endian length counts the body, including end of track, but not the 8-byte chunk
    // header.
    const uint32_t n = uint32_t(body.size());
    Bytes out = {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Builds the 14-byte MThd header: length 6, then format, track count and division, each big-endian
// 16 bits. Only the low byte of format and track count is variable, so fewer than 256 tracks fit.
Bytes midiFile(uint16_t format, uint16_t division, const std::vector<Bytes>& tracks) {
    Bytes out = {'M',
                 'T',
                 'h',
                 'd',
                 0,
                 0,
                 0,
                 6,
                 0,
                 uint8_t(format),
                 0,
                 uint8_t(tracks.size()),
                 uint8_t(division >> 8),
                 uint8_t(division)};
    for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
    return out;
}

// Set Tempo meta event with a 24-bit big-endian microseconds-per-quarter value. Any bits above 24
// are lost.
Bytes tempoEvent(uint32_t us) { return {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}; }
// Time Signature meta event: numerator, denominator as a power of two, 24 MIDI clocks per click,
// then thirty-seconds per quarter.
Bytes signatureEvent(uint8_t num, uint8_t power, uint8_t thirtySeconds) {
    return {0xFF, 0x58, 0x04, num, power, 24, thirtySeconds};
}

// A song file naming song.mid, with patches for programs 0 and 1 only.
const char* const kTwoPrograms = R"(midi = "song.mid"
[patch.zero]
program = 0
[patch.one]
program = 1
)";

// The MIDI ticks go into the image as written, so that its lanes read
// against the file tick for tick (song time moves them: see SongTime).
const std::string kTwoProgramsAsWritten = std::string(kTwoPrograms) + "[raw]\nticksAsWritten = true\n";

// Compiles with an in-memory reader that serves only song.mid. Any other path fails with "cannot
// open", which the missing-MIDI error case relies on.
CompileResult compile(const std::string& toml, const Bytes& midi) {
    return compileSong({"song.toml", toml, [midi](const std::string& path, Bytes& bytes, std::string& err) {
                            if (path != "song.mid") {
                                err = "cannot open " + path;
                                return false;
                            }
                            bytes = midi;
                            return true;
                        }});
}

// ---- reading an image back, straight from the format's rules ----

struct Rec {
    // Absolute tick after summing deltas. b stays 0 on one-value lanes.
    uint32_t tick;
    uint8_t a, b;
    bool operator==(const Rec& o) const { return tick == o.tick && a == o.a && b == o.b; }
};

// Decodes a lane stored in columns of count bytes each. Three columns hold the tick delta's low,
// middle and high bytes; then comes one column per value. Ticks and values both accumulate from 0.
std::vector<Rec> lane(const LaneLocation& l, int values) {
    std::vector<Rec> out;
    uint32_t t = 0;
    uint8_t v[2] = {0, 0};
    for (uint32_t i = 0; i < l.count; ++i) {
        t += l.data[i] | l.data[l.count + i] << 8 | l.data[2 * l.count + i] << 16;
        // Values are deltas added with 8-bit wrap. For example, a previous note of 64 plus a
        // stored 0xC5 gives 0x105, kept as 5.
        for (int j = 0; j < values; ++j) v[j] = uint8_t(v[j] + l.data[(3 + j) * l.count + i]);
        out.push_back({t, v[0], values == 2 ? v[1] : uint8_t(0)});
    }
    return out;
}

// Validates before parsing. Failures are non-fatal expectations, so a test goes on with whatever L
// holds.
SongLayout layoutOf(const Bytes& image) {
    std::string error;
    EXPECT_TRUE(checkSongImage(image.data(), image.size(), error)) << error;
    SongLayout L;
    EXPECT_TRUE(parseSongImage(image.data(), L));
    return L;
}

struct TempoRec {
    uint32_t tick, us;
    uint8_t num, den, third;
    bool operator==(const TempoRec& o) const {
        return tick == o.tick && us == o.us && num == o.num && den == o.den && third == o.third;
    }
};

// The tempo track is columnar for n records. The first 3n bytes hold tick-delta columns; then come
// n four-byte tempo words from 3n; then the numerator, denominator and thirty-seconds columns at
// 7n, 8n and 9n.
std::vector<TempoRec> tempos(const SongLayout& L) {
    std::vector<TempoRec> out;
    const uint32_t n = L.tempoCount;
    uint32_t t = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* p = L.tempoTrack;
        t += p[i] | p[n + i] << 8 | p[2 * n + i] << 16;
        out.push_back({t, readWord(p + 3 * n + 4 * i), p[7 * n + i], p[8 * n + i], p[9 * n + i]});
    }
    return out;
}

// Substring match, so an expected message may give just the distinctive part of a line.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace

// Status low nibble 2 is MIDI channel 3, so every expected record below is read from song channel
// 2.
TEST(SongCompiler, MapsEveryEventKindToItsLane) {
    // MIDI channel 3 is song channel 2.
    const Bytes midi = midiFile(0, 96,
                                {track({
                                    {0, {0xC2, 1}},
                                    {0, {0x92, 60, 100}},
                                    {10, {0xB2, 1, 11}},
                                    {0, {2, 12}},
                                    {0, {3, 13}},
                                    {0, {4, 14}},
                                    {0, {5, 15}},
                                    {0, {6, 16}},
                                    {0, {7, 17}},
                                    {0, {10, 99}},             // controller 10: dropped
                                    {10, {0xE2, 0x12, 0x40}},  // pitch bend: low, high
                                    {10, {0x82, 60, 64}},      // note off: velocity 0
                                    {0, {0x92, 62, 80}},
                                    {10, {62, 0}},       // running status, velocity 0
                                    {0, {0xA2, 62, 5}},  // polyphonic aftertouch: dropped
                                    {0, {0xD2, 5}},      // channel pressure: dropped
                                    {0, {0xB2, 64, 127}},
                                    {0, {64, 0}},                  // sustain pedal: lengthens notes, no lane
                                    {0, {0xF0, 0x01, 0xF7}},       // system exclusive: dropped
                                    {0, {0xFF, 0x03, 0x01, 'x'}},  // track name: read silently
                                })});
    // With ticks as written, the expected records can be given in the MIDI file's own ticks.
    const CompileResult r = compile(kTwoProgramsAsWritten, midi);
    ASSERT_TRUE(r.ok()) << joined(r.diag.errors);
    const SongLayout L = layoutOf(r.image);
    const ChannelLayout& ch = L.channels[2];
    // The 0x82 note off (velocity 64) and the running-status note on with velocity 0 are both
    // stored as velocity 0. Ticks sum the deltas: 10 + 10 + 10 = 30 for the first release, and 40
    // for the second.
    EXPECT_EQ(lane(ch.lanes[kNoteLane], 2), (std::vector<Rec>{{0, 60, 100}, {30, 60, 0}, {30, 62, 80}, {40, 62, 0}}));
    EXPECT_EQ(lane(ch.lanes[kProgramLane], 1), (std::vector<Rec>{{0, 1, 0}}));
    EXPECT_EQ(lane(ch.lanes[kBendLane], 2), (std::vector<Rec>{{20, 0x12, 0x40}}));
    // Controllers 1 to 7 fill controller lanes 1 to 7 in order, with values 11 to 17, all at tick
    // 10.
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(lane(ch.lanes[kControllerLane1 + k], 1), (std::vector<Rec>{{10, uint8_t(11 + k), 0}})) << k;
    for (int c = 0; c < 16; ++c) {
        if (c != 2) {
            EXPECT_EQ(L.channels[c].lanes[kNoteLane].count, 0u) << c;
        }
    }
    // The song length is the last event's tick, 40.
    EXPECT_EQ(L.songLength, 40u);
    EXPECT_EQ(L.ticksPerQuarter, 96u);
    // Each dropped kind gets one line with its count. The comparison is exact, so this order is
    // part of what is checked.
    const std::vector<std::string> want = {
        "song.mid: dropped 1 channel pressure event", "song.mid: dropped 1 controller 10 event",
        "song.mid: dropped 1 polyphonic aftertouch event", "song.mid: dropped 1 system exclusive event"};
    EXPECT_EQ(r.diag.warnings, want);
}

TEST(SongCompiler, MetaEventsWithoutSoundAreReadSilently) {
    // Sequence number, text, copyright, track and instrument names, lyric,
    // marker, cue point, channel prefix, port, key signature, sequencer-specific.
    std::vector<Ev> silent = {{0, {0x90, 60, 1}}};
    // One data byte of 0 for each meta type, one tick apart, after a note so the channel has one.
    for (uint8_t type : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x20, 0x21, 0x59, 0x7F})
        silent.push_back({1, {0xFF, type, 0x01, 0x00}});
    const CompileResult quiet = compile(kTwoPrograms, midiFile(0, 96, {track(silent)}));
    ASSERT_TRUE(quiet.ok()) << joined(quiet.diag.errors);
    EXPECT_TRUE(quiet.diag.warnings.empty()) << joined(quiet.diag.warnings);

    // An SMPTE offset moves the song's start, and a kind nobody knows may
    // matter: the image keeps neither, so they are named.
    const CompileResult loud = compile(
        kTwoPrograms,
        midiFile(0, 96,
                 {track({{0, {0x90, 60, 1}}, {0, {0xFF, 0x54, 0x05, 0, 0, 0, 0, 0}}, {0, {0xFF, 0x4B, 0x00}}})}));
    ASSERT_TRUE(loud.ok()) << joined(loud.diag.errors);
    // 0x4B is listed before 0x54 even though the file holds 0x54 first, so the warnings do not
    // follow file order.
    EXPECT_EQ(loud.diag.warnings, (std::vector<std::string>{"song.mid: dropped 1 meta event 0x4B event",
                                                            "song.mid: dropped 1 meta event 0x54 event"}));
}

TEST(SongCompiler, SustainPedalHoldsTheNotesItCatches) {
    // Controller 64 on MIDI channel 1, which the expectations read from song channel 0.
    const Bytes down = {0xB0, 64, 127}, up = {0xB0, 64, 0};
    struct Case {
        const char* name;
        std::vector<Bytes> tracks;
        std::vector<Rec> notes;  // channel 1's note lane
    };
    const Case cases[] = {
        {"a release under the pedal waits for the pedal",
         {track({{0, down}, {0, {0x90, 60, 100}}, {10, {0x80, 60, 64}}, {20, up}})},
         {{0, 60, 100}, {30, 60, 0}}},
        {"held keys end together in the order they were let go",
         {track(
             {{0, {0x90, 60, 100}}, {0, {0x90, 64, 90}}, {5, down}, {5, {0x90, 64, 0}}, {2, {0x80, 60, 0}}, {8, up}})},
         {{0, 60, 100}, {0, 64, 90}, {20, 64, 0}, {20, 60, 0}}},
        {"a key struck again while held is ended first",
         {track({{0, down},
                 {0, {0x90, 60, 100}},
                 {10, {0x80, 60, 0}},
                 {10, {0x90, 60, 90}},
                 {5, {0x80, 60, 0}},
                 {15, up}})},
         {{0, 60, 100}, {20, 60, 0}, {20, 60, 90}, {40, 60, 0}}},
        {"a pedal never released holds to the song's end",
         {track({{0, down}, {0, {0x90, 60, 100}}, {10, {0x80, 60, 0}}, {86, {0xFF, 0x2F, 0x00}}}),
          track({{200, {0xFF, 0x01, 0x01, 'x'}}})},
         {{0, 60, 100}, {200, 60, 0}}},
        {"63 is up, 64 is down",
         {track({{0, {0xB0, 64, 63}},
                 {0, {0x90, 60, 100}},
                 {10, {0x80, 60, 0}},
                 {0, {0xB0, 64, 64}},
                 {0, {0x90, 62, 100}},
                 {10, {0x80, 62, 0}},
                 {0, {0xB0, 64, 127}},
                 {10, {0xB0, 64, 63}}})},
         {{0, 60, 100}, {10, 60, 0}, {10, 62, 100}, {30, 62, 0}}},
        {"a key still down when the pedal lifts ends with its own release",
         {track({{0, {0x90, 60, 100}}, {5, down}, {5, up}, {10, {0x80, 60, 0}}})},
         {{0, 60, 100}, {20, 60, 0}}},
        {"another channel's pedal holds nothing here",
         {track({{0, {0xB1, 64, 127}},
                 {0, {0x90, 60, 100}},
                 {0, {0x91, 72, 100}},
                 {10, {0x80, 60, 0}},
                 {0, {0x81, 72, 0}}})},
         {{0, 60, 100}, {10, 60, 0}}},
    };
    // Cases are format 1 so that a second track can stretch the song. In the unreleased-pedal
    // case, its meta event at tick 200 sets the end, where the held note is released.
    for (const Case& c : cases) {
        const CompileResult r = compile(kTwoProgramsAsWritten, midiFile(1, 96, c.tracks));
        ASSERT_TRUE(r.ok()) << c.name << ": " << joined(r.diag.errors);
        EXPECT_TRUE(r.diag.warnings.empty()) << c.name << ": " << joined(r.diag.warnings);
        // The "63 is up" case shows the threshold: the note under value 63 ends with its own
        // release at 10, while the one under 64 waits for the pedal's lift at 30.
        EXPECT_EQ(lane(layoutOf(r.image).channels[0].lanes[kNoteLane], 2), c.notes) << c.name;
    }
}

TEST(SongCompiler, TempoRecordsCarryTheTempoAndSignatureInForce) {
    const Bytes midi = midiFile(0, 128,
                                {track({
                                    {0, signatureEvent(3, 2, 8)},
                                    {0, tempoEvent(600000)},          // one record at tick 0
                                    {100, tempoEvent(400000)},        // keeps 3/4
                                    {100, signatureEvent(6, 3, 12)},  // keeps 400000
                                    {50, tempoEvent(300000)},
                                    {0, signatureEvent(7, 4, 8)},
                                    {0, tempoEvent(250000)},  // a second tempo at tick 250: its own record
                                    {0, {0x90, 60, 1}},
                                })});
    const CompileResult r = compile(kTwoProgramsAsWritten, midi);
    ASSERT_TRUE(r.ok()) << joined(r.diag.errors);
    // Each record carries the tempo and signature in force, with the denominator stored as its
    // value (power 2 gives 4, 3 gives 8, 4 gives 16). The signature at 200 makes its own record
    // with 400000. At tick 250, the 7/16 signature after the 300000 tempo changes that record,
    // while the second tempo adds another.
    const std::vector<TempoRec> want = {{0, 600000, 3, 4, 8},
                                        {100, 400000, 3, 4, 8},
                                        {200, 400000, 6, 8, 12},
                                        {250, 300000, 7, 16, 8},
                                        {250, 250000, 7, 16, 8}};
    EXPECT_EQ(tempos(layoutOf(r.image)), want);
}

TEST(SongCompiler, SongWithoutTempoEventsHasNoTempoRecords) {
    // The player starts at 500000 us per quarter, MIDI's own default.
    const CompileResult r = compile(kTwoPrograms, midiFile(0, 96, {track({{0, {0x90, 60, 1}}})}));
    ASSERT_TRUE(r.ok()) << joined(r.diag.errors);
    // With no tempo events, the image holds no default record either.
    EXPECT_EQ(layoutOf(r.image).tempoCount, 0u);
}

TEST(SongCompiler, FormatOneMergesTracksLikeOneTrack) {
    // The same events as one format 0 track and as three format 1 tracks, with
    // events of one channel spread over two tracks at the same ticks.
    const Bytes type0 = midiFile(0, 96,
                                 {track({
                                     {0, tempoEvent(450000)},
                                     {0, {0xC0, 1}},
                                     {0, {0x90, 60, 100}},
                                     {0, {0x91, 64, 90}},
                                     {0, {0xB0, 7, 100}},
                                     {48, {0x91, 64, 0}},
                                     {0, {0x90, 67, 80}},
                                     {48, {0x80, 60, 0}},
                                     {0, {0x80, 67, 0}},
                                 })});
    const Bytes type1 = midiFile(1, 96,
                                 {
                                     track({{0, tempoEvent(450000)}}),
                                     track({{0, {0xC0, 1}}, {0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}),
                                     track({{0, {0x91, 64, 90}},
                                            {0, {0xB0, 7, 100}},
                                            {48, {0x91, 64, 0}},
                                            {0, {0x90, 67, 80}},
                                            {48, {0x80, 67, 0}}}),
                                 });
    // Both layouts must give byte-identical images. In format 1, channel 0's notes are split
    // between tracks 2 and 3 and meet at ticks 48 and 96.
    const CompileResult a = compile(kTwoProgramsAsWritten, type0), b = compile(kTwoProgramsAsWritten, type1);
    ASSERT_TRUE(a.ok()) << joined(a.diag.errors);
    ASSERT_TRUE(b.ok()) << joined(b.diag.errors);
    EXPECT_EQ(a.image, b.image);
    const SongLayout L = layoutOf(b.image);
    EXPECT_EQ(lane(L.channels[0].lanes[kNoteLane], 2),
              (std::vector<Rec>{{0, 60, 100}, {48, 67, 80}, {96, 60, 0}, {96, 67, 0}}));
}

TEST(SongCompiler, NoteLaneUsesTimeAndValueDeltasInColumns) {
    // Two notes, 60/100 at tick 0 and 64/100 at tick 96, are stored as the
    // columns t0 t1 t2 note velocity: 00 60, 00 00, 00 00, 3C 04, 64 00. A
    // third note, 5 at tick 96 + 70000, stores the wrapped delta 5 - 64 = 0xC5
    // and the 24-bit gap 70000 = 0x011170.
    const Bytes midi = midiFile(0, 96, {track({{0, {0x90, 60, 100}}, {96, {64, 100}}, {70000, {5, 100}}})});
    const CompileResult r = compile(kTwoProgramsAsWritten, midi);
    ASSERT_TRUE(r.ok()) << joined(r.diag.errors);
    const SongLayout L = layoutOf(r.image);
    const LaneLocation& notes = L.channels[0].lanes[kNoteLane];
    ASSERT_EQ(notes.count, 3u);
    // With count 3, each column is 3 bytes: 3 records times 5 columns make 15 bytes.
    const Bytes stored(notes.data, notes.data + 15);
    EXPECT_EQ(stored,
              (Bytes{0x00, 0x60, 0x70, 0x00, 0x00, 0x11, 0x00, 0x00, 0x01, 0x3C, 0x04, 0xC5, 0x64, 0x00, 0x00}));
}

TEST(SongCompiler, PatchesDeriveFromTheirBaseAndFillUnusedPrograms) {
    const char* toml = R"(midi = "song.mid"
[patch.pad]
maxPolyphony = 6
voicePan = 20
chanLevel = 90
mods = [ { source = "ctl7", amount = 127, dest = "chanLevel" } ]
[patch.warm]
base = "pad"
program = 0
voicePan = 30
[patch.cold]
base = "warm"
program = 2
mods = [ { source = "key", amount = 0, dest = "flt1Cutoff" }, { source = "lfo2", amount = 70, dest = "voicePan" } ]
)";
    const CompileResult r = compile(toml, midiFile(0, 96, {track({{0, {0x90, 60, 1}}})}));
    ASSERT_TRUE(r.ok()) << joined(r.diag.errors);
    const SongLayout L = layoutOf(r.image);
    const uint8_t* pm = L.patchMap;
    // The map opens with one 4-byte offset word per program, so the first patch's offset equals
    // the table size: 12 bytes means three programs.
    ASSERT_EQ(readWord(pm), 12u);  // three programs: 0, 1 (unused: neutral), 2
    const uint8_t* warm = pm + readWord(pm);
    const uint8_t* neutral = pm + readWord(pm + 4);
    const uint8_t* cold = pm + readWord(pm + 8);
    constexpr uint8_t kVoicePan = voiceParam(VoiceUnit::kOutput, VoiceOutputParam::kPan);
    constexpr uint8_t kFlt1Cutoff = voiceParam(VoiceUnit::kFlt1, FilterParam::kCutoff);
    // Channel parameters sit after the voice parameters inside a patch, so their index is offset
    // by kFirstChannelParam.
    constexpr uint8_t kChanLevel = kFirstChannelParam + channelParam(ChannelUnit::kOutput, ChannelOutputParam::kLevel);
    EXPECT_EQ(warm[kVoicePan], 30);      // its own
    EXPECT_EQ(warm[kChanLevel], 90);     // from the base
    EXPECT_EQ(warm[kPolyphonyByte], 6);  // from the base
    ASSERT_EQ(warm[kModCountByte], 1);   // the base's modulation entry
    const uint8_t* mods = warm + kPatchHeaderBytes;
    EXPECT_EQ(Bytes(mods, mods + 3), (Bytes{ModSource::kCtl7, 127, kChanLevel}));
    EXPECT_EQ(cold[kVoicePan], 30);     // through warm
    // Two entries, not three: a patch's own mods list replaces its base's list rather than adding
    // to it.
    ASSERT_EQ(cold[kModCountByte], 2);  // its own list replaces the inherited one
    mods = cold + kPatchHeaderBytes;
    EXPECT_EQ(Bytes(mods, mods + 6), (Bytes{ModSource::kKey, 0, kFlt1Cutoff, ModSource::kLfo2, 70, kVoicePan}));
    // Program 1 has no patch, so it gets the neutral one, with pan 64 and no modulation.
    EXPECT_EQ(neutral[kVoicePan], 64);  // the neutral patch: centred, no modulation
    EXPECT_EQ(neutral[kModCountByte], 0);
    // Each patch is 86 bytes plus 3 per modulation entry: warm has 1 entry (89), the neutral patch
    // 0 (86), and cold 2 (92), after a 12-byte offset table.
    EXPECT_EQ(L.patchMapSize, 12u + 89 + 86 + 92);
    // The template "pad" is used as a base: no warning about it.
    EXPECT_FALSE(contains(r.diag.warnings, "pad"));
}

TEST(SongCompiler, GlobalsAndSpeechTextsReachTheImage) {
    const char* toml = R"(midi = "song.mid"
[globals]
reverbTime = 42
compOutput = 3
[patch.p]
program = 0
[speech]
texts = ["!h eh l ow", "2ah"]
)";
    const CompileResult r = compile(toml, midiFile(0, 96, {track({{0, {0x90, 60, 1}}})}));
    ASSERT_TRUE(r.ok()) << joined(r.diag.errors);
    const SongLayout L = layoutOf(r.image);
    ASSERT_EQ(L.globalsSize, uint32_t(kGlobalParamCount));
    EXPECT_EQ(L.globals[globalParam(GlobalUnit::kReverb, ReverbParam::kTime)], 42);
    EXPECT_EQ(L.globals[globalParam(GlobalUnit::kComp, CompParam::kOutput)], 3);
    EXPECT_STREQ(L.speechTexts[0], "!h eh l ow");
    EXPECT_STREQ(L.speechTexts[1], "2ah");
    // The text list ends with a null entry after the last text.
    EXPECT_EQ(L.speechTexts[2], nullptr);
}

TEST(SongCompiler, ReportsEachErrorWithItsPlaceAndWritesNothing) {
    const Bytes oneNote = midiFile(0, 96, {track({{0, {0x90, 60, 1}}})});
    // n notes at tick 0 under running status make 1 + 2n bytes, so 2048 notes give the 4097 that
    // the stream error reports.
    auto manyNotes = [](int n) {
        std::vector<Ev> ev = {{0, {0x90, 0, 1}}};
        for (int i = 1; i < n; ++i) ev.push_back({0, {uint8_t(i % 128), 1}});
        return midiFile(0, 96, {track(ev)});
    };
    std::vector<Ev> late = {{0, {0x90, 60, 1}}};
    for (int i = 0; i < 256; ++i) late.push_back({0xFFFFFF, {60, 0}});
    // 256 gaps of 0xFFFFFF reach 4294967040, and 0xFF more reaches 4294967295. Each gap is within
    // 24 bits, so only the final tick is at fault.
    late.push_back({0xFF, {61, 1}});  // 256 gaps of 0xFFFFFF, then to 0xFFFFFFFF
    const Bytes lateNote = midiFile(0, 96, {track(late)});
    std::string tooManyTexts = "midi = \"song.mid\"\n[patch.p]\nprogram = 0\n[speech]\ntexts = [";
    for (int i = 0; i < 257; ++i) tooManyTexts += "\"a\",";
    tooManyTexts += "]\n";
    const std::string longText(8187, 'a');  // 4 + 4 + 8187 + 1 = 8196 bytes
    const std::string bigBlock =
        "midi = \"song.mid\"\n[patch.p]\nprogram = 0\n[speech]\ntexts = [\"" + longText + "\"]\n";
    Bytes truncated = oneNote;
    // oneNote's track body is 8 bytes, so cutting 3 leaves a chunk that claims more than the file
    // holds. The error points at the chunk header at byte 14, just after the 14-byte MThd.
    truncated.resize(truncated.size() - 3);

    struct Case {
        const char* name;
        std::string toml;
        Bytes midi;
        const char* error;  // the whole line, or its distinctive part
    };
    // Song-file places are line:column. MIDI places are byte offsets of an event's delta: in
    // oneNote, byte 22 is the first delta, after 14 header and 8 chunk-header bytes. Byte 26 is
    // the delta after the first 3-byte note on.
    const Case cases[] = {
        {"value out of range", "midi = \"song.mid\"\n[patch.p]\nprogram = 0\nvoicePan = 256\n", oneNote,
         "song.toml:4:12: voicePan = 256 is out of range 0..255"},
        {"value not an integer", "midi = \"song.mid\"\n[patch.p]\nprogram = 0\nvoicePan = 1.5\n", oneNote,
         "song.toml:4:12: voicePan must be an integer 0..255"},
        {"amount out of range",
         "midi = \"song.mid\"\n[patch.p]\nprogram = 0\nmods = [{ source = \"key\", amount = 256, dest = \"voicePan\" "
         "}]\n",
         oneNote, "song.toml:4:36: amount = 256 is out of range 0..255"},
        {"source number out of range",
         "midi = \"song.mid\"\n[patch.p]\nprogram = 0\nmods = [{ source = 256, amount = 1, dest = \"voicePan\" }]\n",
         oneNote, "song.toml:4:20: source = 256 is out of range 0..255"},
        {"raw hex not hex", "midi = \"song.mid\"\n[raw]\npatchMap = \"0g\"\n", oneNote,
         "song.toml:3:12: raw patchMap must be hex digits, two per byte"},
        {"raw hex odd", "midi = \"song.mid\"\n[raw]\npatchMap = \"000\"\n", oneNote,
         "song.toml:3:12: raw patchMap has an odd number of hex digits"},
        {"raw patch map and named patches", "midi = \"song.mid\"\n[patch.p]\nprogram = 0\n[raw]\npatchMap = \"\"\n",
         oneNote, "raw patchMap and [patch.NAME] tables exclude each other"},
        {"raw speech that does not load",
         "midi = \"song.mid\"\n[patch.p]\nprogram = 0\n[raw]\nspeech = \"05000000 0100\"\n", oneNote,
         "the raw parts make an image that does not load: speech block (5 bytes) runs past the end of the file"},
        {"unknown parameter", "midi = \"song.mid\"\n[patch.p]\nprogram = 0\nvoicePann = 3\n", oneNote,
         "song.toml:4:1: unknown parameter \"voicePann\" in patch \"p\""},
        {"unknown global", "midi = \"song.mid\"\n[globals]\nreverbSize = 3\n[patch.p]\nprogram = 0\n", oneNote,
         "song.toml:3:1: unknown global parameter \"reverbSize\""},
        {"unknown source",
         "midi = \"song.mid\"\n[patch.p]\nprogram = 0\nmods = [{ source = \"ctl8\", amount = 1, dest = \"voicePan\" "
         "}]\n",
         oneNote, "song.toml:4:20: unknown modulation source \"ctl8\""},
        {"unknown destination",
         "midi = \"song.mid\"\n[patch.p]\nprogram = 0\nmods = [{ source = \"key\", amount = 1, dest = \"maxPolyphony\" "
         "}]\n",
         oneNote, "unknown parameter name \"maxPolyphony\" as dest"},
        {"base cycle", "midi = \"song.mid\"\n[patch.a]\nbase = \"b\"\nprogram = 0\n[patch.b]\nbase = \"a\"\n", oneNote,
         "is its own base"},
        {"program given twice", "midi = \"song.mid\"\n[patch.a]\nprogram = 0\n[patch.b]\nprogram = 0\n", oneNote,
         "program 0 is given to a second patch"},
        {"program without patch", kTwoPrograms, midiFile(0, 96, {track({{0, {0x90, 60, 1}}, {5, {0xC0, 3}}})}),
         "song.mid: byte 26: program change to program 3 on MIDI channel 1, but no patch has program = 3"},
        {"program 0 missing", "midi = \"song.mid\"\n[patch.one]\nprogram = 1\n", oneNote,
         "song.mid: byte 22: MIDI channel 1 plays a note before any program change, so it uses program 0"},
        {"events without notes", kTwoPrograms, midiFile(0, 96, {track({{0, {0x90, 60, 1}}, {0, {0xB4, 1, 5}}})}),
         "song.mid: byte 26: MIDI channel 5 has controller 1 events but no notes; the song image cannot carry events "
         "on a channel without notes"},
        {"tick past the last usable one", kTwoPrograms, lateNote,
         "channel 1 note event lies at tick 4294967295, beyond the last usable tick 4294967294"},
        {"gap too long", kTwoPrograms, midiFile(0, 96, {track({{0, {0x90, 60, 1}}, {0x1000000, {60, 0}}})}),
         "song.mid: byte 26: channel 1 note event at tick 16777216 lies 16777216 ticks after the previous one (tick "
         "0)"},
        {"tempo gap too long", kTwoPrograms,
         midiFile(1, 96,
                  {track({{0, tempoEvent(500000)}, {0x1000001, tempoEvent(400000)}}), track({{0, {0x90, 60, 1}}})}),
         "song.mid: byte 29: tempo record at tick 16777217 lies 16777217 ticks after the previous one"},
        {"event stream too long", kTwoPrograms, manyNotes(2048),
         "song.mid: tick 0: the events of this tick make an event stream of 4097 bytes; the player holds at most 4095"},
        {"too many texts", tooManyTexts, oneNote, "song.toml:5:9: there are 257 speech texts, at most 256 fit"},
        {"speech block too big", bigBlock, oneNote, "the speech block would be 8196 bytes, at most 8191 fit"},
        {"text ends with digits", "midi = \"song.mid\"\n[patch.p]\nprogram = 0\n[speech]\ntexts = [\"ah2\"]\n", oneNote,
         "speech text \"ah2\" ends with digits"},
        {"not MIDI", kTwoPrograms, Bytes{'R', 'I', 'F', 'F', 1, 2, 3, 4},
         "song.mid: byte 0: not a Standard MIDI File (no \"MThd\" header)"},
        {"truncated MIDI", kTwoPrograms, truncated,
         "song.mid: byte 14: the file is truncated: a chunk of 8 bytes runs past the end of the file"},
        {"MIDI file missing", "midi = \"other.mid\"\n[patch.p]\nprogram = 0\n", oneNote,
         "song.toml:1:8: cannot open other.mid"},
        {"TOML syntax", "midi = \"song.mid\"\n[patch.p\n", oneNote, "song.toml:2:"},
        {"no MIDI named", "[patch.p]\nprogram = 0\n", oneNote, "song.toml: no midi = \"FILE.mid\""},
        {"info not a table", "info = 3\n" + std::string(kTwoPrograms), oneNote,
         "song.toml:1:8: info must be a table (title, author, web, song, source)"},
        {"info key unknown", std::string(kTwoPrograms) + "[info]\ncomposer = \"x\"\n", oneNote,
         "song.toml:7:1: unknown key \"composer\" in info (title, author, web, song, source)"},
        {"info value not a string", std::string(kTwoPrograms) + "[info]\ntitle = 3\n", oneNote,
         "song.toml:7:9: info title must be a string"},
        {"info value empty", std::string(kTwoPrograms) + "[info]\nauthor = \"\"\n", oneNote,
         "song.toml:7:10: info author is empty"},
        {"info value too long", std::string(kTwoPrograms) + "[info]\ntitle = \"" + std::string(201, 'a') + "\"\n",
         oneNote, "song.toml:7:9: info title is longer than 200 bytes"},
        {"info value with an escape", std::string(kTwoPrograms) + "[info]\nweb = \"\\u001b[2J\"\n", oneNote,
         "song.toml:7:7: info web holds a control character"},
        {"info value with a line break", std::string(kTwoPrograms) + "[info]\nsong = \"a\\nb\"\n", oneNote,
         "song.toml:7:8: info song holds a line break"},
    };
    for (const Case& c : cases) {
        const CompileResult r = compile(c.toml, c.midi);
        // Each case must fail, write no image, name the expected message, and keep every error
        // message on one line.
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_TRUE(r.image.empty()) << c.name;
        EXPECT_TRUE(contains(r.diag.errors, c.error)) << c.name << ": got\n" << joined(r.diag.errors);
        for (const std::string& e : r.diag.errors) EXPECT_EQ(e.find('\n'), std::string::npos) << c.name;
    }
}

namespace {

// The positions of the letters the interpreter itself plays as pauses,
// read off its read position while it speaks the text once through.
std::vector<size_t> lettersPlayedAsPauses(const std::string& text) {
    // Runs the real interpreter on one text and records which letters it plays as the pause
    // phoneme, as a check against the compiler's static reading.
    auto sp = std::make_unique<Speech>();
    speechSetSampleRate(*sp, 44100);
    speechBuildTables(*sp);
    // The remaining 255 entries are value-initialised to null, so only text 0 exists.
    const char* texts[256] = {text.c_str()};
    setSpeechTexts(*sp, texts);
    std::vector<size_t> out;
    const char* pos = sp->state.textPos;
    // 200000 ticks caps the run in case the text never wraps.
    for (int tick = 0; tick < 200000; ++tick) {
        speechTick(*sp);
        // Answers the interpreter's waits at once, so its read position keeps moving through the
        // text.
        if (sp->state.waitNoteOn) speechNoteOn(*sp);
        if (sp->state.waitNoteOff) speechNoteOff(*sp);
        const char* now = sp->state.textPos;
        // The read position moves back only when the interpreter wraps to the text's start, which
        // ends the single pass.
        if (now < pos) break;  // wrapped: the text is through
        if (now != pos && sp->state.phoneme == kPausePhoneme) {
            const char c = now[-1];
            // Only letters are recorded; spaces and punctuation also play as pauses but are not
            // letters that name nothing.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out.push_back(size_t(now - 1 - text.c_str()));
        }
        pos = now;
    }
    return out;
}

}  // namespace

TEST(SongCompiler, NamesLettersThatAreNoPhoneme) {
    struct Case {
        const char* text;
        std::vector<LetterRun> runs;
    };
    const Case cases[] = {
        {"!h eh l ow _", {}},                    // names, spaces (pauses), waits
        {"!hello!world", {{5, "o"}, {8, "o"}}},  // h el l o, w o r l d
        {"SH Ah 2TH", {}},                       // either case, durations
        {"tx", {{1, "x"}}},                      // t, then x names nothing
        {"qux", {{1, "ux"}}},                    // q, then neither u nor x
        {"cool3ah", {{0, "coo"}}},               // one run of three; l, 3ah
        {"ahx.yz", {{2, "x"}}},                  // ah x . y z
        {"2!ah", {}},                            // digits then "!": a pause byte, no letter
    };
    for (const Case& c : cases) {
        const std::vector<LetterRun> runs = lettersNamingNoPhoneme(c.text);
        // The static finder and the interpreter must agree on the letters. For example, "qux"
        // gives one run at 1 covering u and x, and the interpreter pauses on positions 1 and 2.
        EXPECT_EQ(runs, c.runs) << c.text;
        std::vector<size_t> letters;
        for (const LetterRun& r : runs)
            for (size_t i = 0; i < r.letters.size(); ++i) letters.push_back(r.position + i);
        EXPECT_EQ(letters, lettersPlayedAsPauses(c.text)) << c.text << ": the interpreter reads it otherwise";
    }

    const char* toml = R"(midi = "song.mid"
[patch.p]
program = 0
[speech]
texts = ["!h eh l ow _", "!hello!world"]
)";
    const CompileResult r = compile(toml, midiFile(0, 96, {track({{0, {0x90, 60, 1}}})}));
    ASSERT_TRUE(r.ok()) << joined(r.diag.errors);
    // The warning counts positions from 1, while runs count from 0 (runs at 5 and 8 become 6 and
    // 9). The column, 26, is where the second text's quote opens.
    EXPECT_EQ(r.diag.warnings,
              (std::vector<std::string>{"song.toml:5:26: speech text 1 \"!hello!world\": letters that "
                                        "name no phoneme, each played as a pause: \"o\" at 6, \"o\" at 9"}));
}

// A file given where another kind belongs is named for what it is, by its
// content: whatever its name says.
TEST(SongCompiler, NamesAFileOfTheWrongKind) {
    // The kind comes from content alone, and the expected kind for each buffer is listed with it.
    const Bytes midi = midiFile(0, 96, {track({{0, {0x90, 60, 1}}})});
    const CompileResult compiled = compile(kTwoPrograms, midi);
    ASSERT_TRUE(compiled.ok()) << joined(compiled.diag.errors);
    const Bytes image = compiled.image;
    const Bytes songFile(kTwoPrograms, kTwoPrograms + std::strlen(kTwoPrograms));
    // Text that fails TOML parsing is classed as plain text, not as a song file.
    const std::string text = "midi = \"song.mid\"\n[patch\n";  // text, but no TOML
    struct Kind {
        const char* name;
        Bytes bytes;
        FileKind kind;
    };
    const Kind kinds[] = {
        {"MIDI", midi, FileKind::kMidi},
        {"image", image, FileKind::kSongImage},
        {"song file", songFile, FileKind::kSongFile},
        {"broken song file", Bytes(text.begin(), text.end()), FileKind::kText},
        {"empty", {}, FileKind::kEmpty},
        {"damaged image", Bytes(image.begin(), image.end() - 1), FileKind::kOther},
        {"control bytes", Bytes{'R', 'I', 'F', 'F', 1, 2, 3, 4}, FileKind::kOther},
    };
    for (const Kind& k : kinds) EXPECT_EQ(fileKind(k.bytes.data(), k.bytes.size()), k.kind) << k.name;

    // Where the compiler expects a song file, and where its midi key expects MIDI.
    auto asText = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    struct Case {
        const char* name;
        std::string toml;
        Bytes midi;
        const char* error;
    };
    const Case cases[] = {
        {"MIDI as the song file", asText(midi), midi, "song.toml: a MIDI file, not a song file (TOML)"},
        {"image as the song file", asText(image), midi, "song.toml: a song image, not a song file (TOML)"},
        {"damaged image as the song file", asText(Bytes(image.begin(), image.end() - 1)), midi,
         "song.toml: binary data, not a song file (TOML)"},
        {"image as the MIDI file", kTwoPrograms, image, "song.mid: a song image, not a MIDI file"},
        {"song file as the MIDI file", kTwoPrograms, songFile, "song.mid: a song file (TOML), not a MIDI file"},
    };
    for (const Case& c : cases) {
        const CompileResult r = compile(c.toml, c.midi);
        // Each wrong-kind input yields exactly this one error and nothing else.
        EXPECT_EQ(r.diag.errors, std::vector<std::string>{c.error}) << c.name;
        EXPECT_TRUE(r.image.empty()) << c.name;
    }
}

// The [info] texts travel beside the image: a song file with them compiles
// to the same bytes as without, and they make the banner in the layout of
// the project's own players.
TEST(SongCompiler, InfoTableGoesBesideTheImageAndMakesTheBanner) {
    const Bytes midi = midiFile(0, 96, {track({{0, {0x90, 60, 1}}, {96, {60, 0}}})});
    const std::string info =
        "[info]\ntitle = \"Orvane hollows\"\nauthor = \"Tessar Quill\"\n"
        "web = \"https://playtune.invalid/\"\nsong = \"https://playtune.invalid/orvane-hollows\"\n"
        "source = \"https://playtune.invalid/source\"\n";
    const CompileResult plain = compile(kTwoPrograms, midi);
    const CompileResult withInfo = compile(std::string(kTwoPrograms) + info, midi);
    ASSERT_TRUE(plain.ok() && withInfo.ok()) << joined(withInfo.diag.errors);
    // The info table must not change a single byte of the image.
    EXPECT_EQ(withInfo.image, plain.image);
    EXPECT_TRUE(plain.info.title.empty() && plain.info.author.empty() && plain.info.web.empty());

    const std::vector<std::string> banner = bannerTexts(withInfo.info);
    ASSERT_EQ(banner.size(), std::size(kBannerTexts));
    for (size_t i = 0; i < banner.size(); ++i) EXPECT_EQ(banner[i], kBannerTexts[i]) << "text " << i;

    struct Case {
        const char* name;
        SongInfo info;
        std::vector<std::string> banner;
    };
    // Missing fields make no line, and each banner ends with a lone "\n". A single link still gets
    // its own line after the blank separator.
    const Case cases[] = {
        {"title alone", {"glass", "", "", "", ""}, {"\nsong title: glass\n\n", "\n"}},
        {"title and author", {"T", "A", "", "", ""}, {"\nsong title: T\n\n", "author: A\n\n", "\n"}},
        {"one link of three",
         {"T", "", "", "", "https://s.invalid/"},
         {"\nsong title: T\n\n", "\n", "source: https://s.invalid/\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(bannerTexts(c.info), c.banner) << c.name;
}

TEST(SongCompiler, LimitsAreInclusive) {
    // 2047 notes in one tick: status byte plus 4094 data bytes = 4095, still fits.
    std::vector<Ev> ev = {{0, {0x90, 0, 1}}};
    for (int i = 1; i < 2047; ++i) ev.push_back({0, {uint8_t(i % 128), 1}});
    // 2047 notes make 1 + 2 × 2047 = 4095 bytes, exactly the player's limit.
    EXPECT_TRUE(compile(kTwoPrograms, midiFile(0, 96, {track(ev)})).ok());
    // A gap of exactly 16777215 ticks fits.
    EXPECT_TRUE(compile(kTwoPrograms, midiFile(0, 96, {track({{0, {0x90, 60, 1}}, {0xFFFFFF, {60, 0}}})})).ok());
    // 256 texts fit.
    std::string toml = "midi = \"song.mid\"\n[patch.p]\nprogram = 0\n[speech]\ntexts = [";
    for (int i = 0; i < 256; ++i) toml += "\"a\",";
    const CompileResult r = compile(toml + "]\n", midiFile(0, 96, {track({{0, {0x90, 60, 1}}})}));
    EXPECT_TRUE(r.ok()) << joined(r.diag.errors);
    // 256 texts compile, but with a warning that the upper ones cannot be selected.
    EXPECT_TRUE(contains(r.diag.warnings, "texts 63 and above cannot be selected"));
}

TEST(SongCompiler, StreamSizeFollowsRunningStatusAcrossChannels) {
    // One tick: program change on channel 0, then notes on channels 0 and 1:
    // C0 p, 90 n v, 91 n v n v -> 2 + 3 + 5 = 10 bytes.
    SongData s;
    s.channels[0].programs = {{0, 1}};
    s.channels[0].notes = {{0, 60, 1}};
    s.channels[1].notes = {{0, 60, 1}, {0, 62, 1}};
    // Channel 2 has a program change but no notes, so it adds no bytes to the stream.
    s.channels[2].programs = {{0, 1}};  // a channel without notes plays nothing
    // At limit 10 nothing is reported; at 9, the single 10-byte stream at tick 0 is reported.
    ASSERT_EQ(oversizedStreams(s, 10).size(), 0u);
    const std::vector<StreamPeak> over = oversizedStreams(s, 9);
    ASSERT_EQ(over.size(), 1u);
    EXPECT_EQ(over[0].bytes, 10u);
    EXPECT_EQ(over[0].tick, 0u);
    // Two program changes at one tick go out in two streams.
    s.channels[0].programs = {{0, 1}, {0, 2}};
    EXPECT_EQ(oversizedStreams(s, 9)[0].bytes, 10u);
    // With limit 1, both streams are over: the first of 10 bytes, then the lone program change of
    // 2.
    EXPECT_EQ(oversizedStreams(s, 1).size(), 2u);  // 10 bytes, then C0 p alone (2)
}

namespace {

// Decompiles, compiles the two files again, and expects the same bytes.
void expectRoundTrip(const Bytes& image, const char* what) {
    DecompiledSong d;
    std::string error;
    ASSERT_TRUE(decompileSong(image.data(), image.size(), "song.mid", d, error)) << what << ": " << error;
    const CompileResult r = compile(d.toml, d.midi);
    ASSERT_TRUE(r.ok()) << what << ": " << joined(r.diag.errors);
    EXPECT_EQ(r.image, image) << what;
}

// The formulas keep every parameter in 0..127 and polyphony in 1..32, and add three fixed
// modulation entries.
PatchData plainPatch(uint8_t seed) {
    PatchData p;
    for (int i = 0; i < kVoiceParamCount; ++i) p.voice[size_t(i)] = uint8_t((i * 7 + seed) % 128);
    for (int i = 0; i < kChannelParamCount; ++i) p.channel[size_t(i)] = uint8_t((i * 5 + seed) % 128);
    p.maxPolyphony = uint8_t(1 + seed % 32);
    p.mods = {{0, 96, 37}, {12, 0, 20}, {7, 127, 59}};
    return p;
}

}  // namespace

TEST(SongDecompiler, RoundTripsImagesByteForByte) {
    // Images built directly with the image writer, covering what a song file can say.
    SongData s;
    s.ticksPerQuarter = 128;
    // Covers two records at one tick, tempo 1 us, and a denominator of 128 with zero
    // thirty-seconds.
    s.tempos = {{0, 371519, 4, 4, 8}, {500, 400000, 3, 8, 12}, {500, 410000, 3, 8, 12}, {900, 1, 1, 128, 0}};
    for (int c = 0; c < 16; ++c) {
        if (c == 7) continue;  // a channel without notes
        ChannelEvents& ch = s.channels[c];
        // Two program changes at tick 0, then one at 300.
        ch.programs = {{0, uint8_t(c % 3)}, {0, uint8_t((c + 1) % 3)}, {300, 2}};
        for (int i = 0; i < 20; ++i) {
            ch.notes.push_back({uint32_t(i * 40 + c), uint8_t(30 + (i * 13 + c) % 90), uint8_t(1 + i * 6)});
            ch.notes.push_back({uint32_t(i * 40 + c + 39), uint8_t(30 + (i * 13 + c) % 90), 0});
        }
        ch.bends = {{10, 0, 64}, {20, 127, 127}};
        // The second controller value lies 0x800000 ticks later, a gap that needs the top delta
        // byte.
        for (int k = 0; k < 7; ++k) ch.controllers[k] = {{uint32_t(k * 3), uint8_t(k * 17)}, {0x800000, 5}};
    }
    s.globals = {42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64};
    s.patchMap = writePatchMap({plainPatch(1), plainPatch(2), plainPatch(3)});
    // Includes an empty text and characters that must be escaped in TOML.
    s.texts = {"!h eh l ow _", "quote \" and backslash \\ and tab \t", "", "2ah"};
    expectRoundTrip(writeSongImage(s), "full song");

    s.songLength = 1234567;  // a header length other than the last event's time
    expectRoundTrip(writeSongImage(s), "explicit song length");

    SongData empty;  // no events, no tempo, no patches, no texts
    // 22 zero bytes, the same length as the example global block.
    empty.globals.assign(22, 0);
    expectRoundTrip(writeSongImage(empty), "empty song");

    // A song compiled from MIDI and TOML files.
    const CompileResult r = compile(
        kTwoPrograms,
        midiFile(0, 96,
                 {track({{0, tempoEvent(450000)}, {0, {0x90, 60, 1}}, {10, {0xE0, 1, 2}}, {5, {0x80, 60, 3}}})}));
    ASSERT_TRUE(r.ok());
    expectRoundTrip(r.image, "compiled song");
}

TEST(SongDecompiler, WritesOnlyWhatDiffersFromTheDefaults) {
    // Programs 1 and 3 fall between patches and no channel plays them: the
    // compiler gives them the default patch, and the decompiler leaves them
    // out. Program 2 is a default patch a channel plays, so it stays, as does
    // the last program, which sets how many the map holds.
    const char* const song = R"(midi = "song.mid"
[globals]
reverbTime = 42
[patch.lead]
program = 0
flt1Cutoff = 60
mods = [ { source = "velocity", amount = 96, dest = "flt1Cutoff" } ]
[patch.plain]
program = 2
[patch.last]
program = 4
maxPolyphony = 3
)";
    const Bytes midi = midiFile(
        0, 96,
        {track({{0, {0x90, 60, 100}}, {0, {0xC1, 2}}, {0, {0x91, 62, 100}}, {96, {0x80, 60, 0}}, {0, {0x81, 62, 0}}})});
    const CompileResult r = compile(song, midi);
    ASSERT_TRUE(r.ok()) << joined(r.diag.errors);
    DecompiledSong d;
    std::string error;
    ASSERT_TRUE(decompileSong(r.image.data(), r.image.size(), "song.mid", d, error)) << error;
    const std::string written = d.toml.substr(d.toml.find("[globals]"));
    EXPECT_EQ(written,
              "[globals]\nreverbTime = 42\n"
              "\n[patch.program0]\nprogram = 0\nflt1Cutoff = 60\n"
              "mods = [\n  { source = \"velocity\", amount = 96, dest = \"flt1Cutoff\" },\n]\n"
              "\n[patch.program2]\nprogram = 2\n"
              "\n[patch.program4]\nprogram = 4\nmaxPolyphony = 3\n");
    expectRoundTrip(r.image, "defaults left out");
}

TEST(SongDecompiler, RoundTripsImagesWithUnnamedValues) {
    // Every image the checked loader accepts comes back byte for byte; what
    // has no name (or no MIDI form) is carried as a number or in [raw].
    SongData s;
    s.globals.assign(22, 0);
    s.channels[0].notes = {{0, 60, 1}};
    s.patchMap = writePatchMap({PatchData{}});
    struct Case {
        const char* name;
        Bytes image;
        const char* toml;  // a line of the song file that carries the value
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, const SongData& desc, const char* toml) {
        cases.push_back({name, writeSongImage(desc), toml});
    };
    SongData v = s;
    PatchData unnamed;
    // Sources, amounts and destinations that have no name are written as numbers, as the expected
    // lines show.
    unnamed.mods = {{48, 68, 48}, {255, 200, 84}, {13, 0, 255}, {12, 127, 83}};
    v.patchMap = writePatchMap({unnamed});
    add("sources, amounts and destinations without names", v,
        "  { source = 48, amount = 68, dest = \"lfo1Phase\" },\n  { source = 255, amount = 200, dest = 84 },\n"
        "  { source = 13, amount = 0, dest = 255 },\n  { source = \"key\", amount = 127, dest = \"chanCompOutput\" },");
    v = s;
    PatchData hot;
    hot.voice[voiceParam(VoiceUnit::kOsc1, OscParam::kRing)] = 255;
    hot.maxPolyphony = 0;
    v.patchMap = writePatchMap({hot, PatchData{}});
    v.patchMap[4 + 86 + 84] = 200;  // the second patch's maxPolyphony
    add("parameters above 127, polyphony 0 and 200", v, "osc1Ring = 255\n");
    v = s;
    v.globals[globalParam(GlobalUnit::kCut, CutParam::kHighCut)] = 255;
    // Bytes past the named global block are kept in [raw] as globalsExtra.
    v.globals.push_back(7);
    v.globals.push_back(9);
    add("global byte above 127 and a longer global block", v, "[raw]\nglobalsExtra = [7, 9]\n");
    v = s;
    // 0x1000000 cannot be written as a 24-bit MIDI tempo, and 3 is not a power of two, so both
    // must be carried by the tempo list.
    v.tempos = {{0, 0x1000000}, {5, 500000, 4, 3, 8}, {5, 400000, 1, 128, 0}};
    add("tempos beyond 24 bits, a denominator that is no power of two", v,
        "tempo = [\n  [0, 16777216, 4, 4, 8],\n  [5, 500000, 4, 3, 8],\n  [5, 400000, 1, 128, 0],\n]\n");
    v = s;
    v.ticksPerQuarter = 40000;
    add("ticksPerQuarter above a MIDI division", v, "ticksPerQuarter = 40000\n");
    v = s;
    v.patchMap[0] = 200;
    // A first offset of 200 and padding of 0xAB do not match the writer's layout, so the map goes
    // out as raw hex, whose first word is c8000000.
    v.patchMap.resize(300, 0xAB);
    add("patch map not in the compiler's layout", v, "patchMap = \"\"\"\nc8000000");
    v = s;
    v.patchMap.clear();
    add("notes with no patch for their program", v, "patchMap = \"\"\"\"\"\"\n");
    v = s;
    v.texts = {"\xff\xfe", "2ah3"};
    // The second text ends in digits, which the compiler rejects in a song file, so the texts are
    // carried as raw speech.
    add("texts that a song file cannot hold", v, "speech = \"\"\"\n");
    Bytes junk = writeSongImage(s);
    junk.push_back(0x42);
    cases.push_back({"bytes behind the speech size word", junk, "speech = \"\"\"\n0000000042\"\"\"\n"});
    Bytes noBlock = writeSongImage(s);
    // The last image byte is the top byte of the speech size word, making it 0x80000000.
    noBlock[noBlock.size() - 1] = 0x80;  // speech size 0x80000000: no block
    cases.push_back({"speech size that means no block", noBlock, "speech = \"\"\"\n00000080\"\"\"\n"});
    v = s;
    v.channels[0].notes = {{0, 60, 1}};
    for (uint32_t k = 1; k <= 256; ++k) v.channels[0].notes.push_back({k * 0xFFFFFFu, 60, 0});
    // 256 gaps of 0xFFFFFF reach 4294967040, and 254 more reaches 4294967294, the last usable
    // tick.
    v.channels[0].notes.push_back({0xFFFFFFFEu, 127, 127});
    add("the last usable tick", v, "midi = \"song.mid\"\n");

    for (const Case& c : cases) {
        DecompiledSong d;
        std::string error;
        ASSERT_TRUE(decompileSong(c.image.data(), c.image.size(), "song.mid", d, error)) << c.name << ": " << error;
        EXPECT_NE(d.toml.find(c.toml), std::string::npos) << c.name << ":\n" << d.toml;
        expectRoundTrip(c.image, c.name);
    }
}

TEST(SongDecompiler, RefusesWhatTheLoaderRefuses) {
    DecompiledSong d;
    std::string error;
    const Bytes notAnImage{1, 2, 3};
    EXPECT_FALSE(decompileSong(notAnImage.data(), notAnImage.size(), "song.mid", d, error));
    // Three bytes cannot hold the image's first block, so the loader's own message comes back.
    EXPECT_NE(error.find("runs past the end of the file"), std::string::npos) << error;
}

// ---- song time ----

namespace {

constexpr uint32_t kMidiDefaultTempo = 500000;
constexpr double kFramesPerMs = 44.1;
// 44.1 frames per millisecond, rounded down to 44.
constexpr double kMaxDriftFrames = 44;  // 1 ms at 44100 Hz, rounded down

// How far an image's events play from their MIDI file's own time. Each
// lane's records pair up in order with the MIDI file's events of that lane;
// the frame comes from the scheduler's trace of the image, the exact time
// from the MIDI tempo map (rational, over division x 10000), both counted
// from the song's first event, where the player starts.
struct Drift {
    double maxFrames = 0;  // the largest distance of an event from its exact frame
    double endFrames = 0;  // the song's last event: frames late (+) or early (-)
};

template <typename Event>
std::vector<uint32_t> ticksOf(const std::vector<Event>& events) {
    std::vector<uint32_t> t;
    t.reserve(events.size());
    for (const Event& e : events) t.push_back(e.tick);
    return t;
}

// The ticks of each lane of the channels with notes, in the image's lane order.
std::vector<std::vector<uint32_t>> laneTicks(const SongData& song) {
    // Channels without notes are skipped here and in laneRecords, so the two lists stay aligned.
    // The order notes, programs, bends, controllers must match the image's lane order.
    std::vector<std::vector<uint32_t>> lanes;
    for (const ChannelEvents& ch : song.channels) {
        if (ch.notes.empty()) continue;
        lanes.push_back(ticksOf(ch.notes));
        lanes.push_back(ticksOf(ch.programs));
        lanes.push_back(ticksOf(ch.bends));
        for (const auto& controller : ch.controllers) lanes.push_back(ticksOf(controller));
    }
    return lanes;
}

// The same lanes as the image's records.
std::vector<std::vector<Rec>> laneRecords(const SongLayout& L) {
    // Note and bend lanes hold two values each; every other lane holds one.
    std::vector<std::vector<Rec>> lanes;
    for (const ChannelLayout& ch : L.channels) {
        if (ch.lanes[kNoteLane].count == 0) continue;
        for (int k = 0; k < kLaneCount; ++k)
            lanes.push_back(lane(ch.lanes[k], k == kNoteLane || k == kBendLane ? 2 : 1));
    }
    return lanes;
}

// The MIDI file mapped without the compiler's placement, so its ticks are the file's own.
SongData midiSong(const Bytes& bytes) {
    MidiFile midi;
    std::string error;
    EXPECT_TRUE(readMidi(bytes.data(), bytes.size(), midi, error)) << error;
    SongData song;
    Diagnostics diag;
    EXPECT_TRUE(mapMidiToSong(midi, "song.mid", song, diag));
    return song;
}

Drift driftOf(const Bytes& image, const Bytes& midiBytes) {
    const SongData midi = midiSong(midiBytes);
    // Exact frames at the start of each tempo record, then from the record in force.
    std::vector<unsigned __int128> at = {0};
    // Before any tempo event, the map runs at MIDI's default tempo from tick 0.
    std::vector<uint32_t> from = {0}, us = {kMidiDefaultTempo};
    for (const TempoEvent& t : midi.tempos) {
        at.push_back(at.back() + (unsigned __int128)(t.tick - from.back()) * us.back() * 441);
        from.push_back(t.tick);
        us.push_back(t.usPerQuarter);
    }
    auto exact = [&](uint32_t tick) {
        // The last record starting at or before tick. from[0] is 0, so i is never negative; for
        // records sharing a tick, the earlier ones span zero ticks.
        const size_t i = size_t(std::upper_bound(from.begin(), from.end(), tick) - from.begin()) - 1;
        return at[i] + (unsigned __int128)(tick - from[i]) * us[i] * 441;
    };
    const long double den = (long double)midi.ticksPerQuarter * 10000;
    const std::vector<std::vector<uint32_t>> ticks = laneTicks(midi);
    const std::vector<std::vector<Rec>> records = laneRecords(layoutOf(image));
    EXPECT_EQ(records.size(), ticks.size());
    // The first event is the earliest of the first tempo record and each lane's first tick, where
    // the player starts.
    uint32_t first = midi.tempos.empty() ? 0xFFFFFFFFu : midi.tempos.front().tick;
    for (const auto& t : ticks)
        if (!t.empty()) first = std::min(first, t.front());
    std::map<uint32_t, uint64_t> frameAt;  // image tick -> frame of its tick
    // emplace keeps the first frame reported for each image tick.
    traceSong(image.data(), [&](const PlayerState& p, uint64_t frame) { frameAt.emplace(p.currentTime, frame); });

    Drift d;
    uint32_t last = 0;
    for (size_t l = 0; l < std::min(records.size(), ticks.size()); ++l) {
        EXPECT_EQ(records[l].size(), ticks[l].size()) << "lane " << l;
        for (size_t i = 0; i < std::min(records[l].size(), ticks[l].size()); ++i) {
            const long double want = (long double)(exact(ticks[l][i]) - exact(first)) / den;
            // A positive offset means the event plays late.
            const double off = double((long double)frameAt.at(records[l][i].tick) - want);
            d.maxFrames = std::max(d.maxFrames, std::abs(off));
            // Takes the end offset from the latest MIDI tick. With >=, a later lane at the same
            // tick replaces it.
            if (ticks[l][i] >= last) last = ticks[l][i], d.endFrames = off;
        }
    }
    return d;
}

// The decompiled MIDI file holds the same song on its own terms: the same
// tempo map and every event at the same point of it. Returns its division
// (the coarsest that gives the image's bytes: it may be coarser than the
// original when every event lies on a coarser grid).
uint32_t expectSameMusicalTimes(const Bytes& image, const Bytes& midiBytes, const char* what) {
    DecompiledSong d;
    std::string error;
    if (!decompileSong(image.data(), image.size(), "song.mid", d, error)) {
        ADD_FAILURE() << what << ": " << error;
        return 0;
    }
    EXPECT_EQ(d.toml.find("[raw]"), std::string::npos) << what << ":\n" << d.toml;
    const SongData a = midiSong(midiBytes), b = midiSong(d.midi);
    // a tick of one file is b.ticksPerQuarter / a.ticksPerQuarter ticks of the other
    auto same = [&](uint32_t ta, uint32_t tb) {
        // Cross-multiplies to compare tick/division without division. For example, tick 10 at
        // division 96 equals tick 5 at 48, since 10 × 48 = 5 × 96.
        return uint64_t(ta) * b.ticksPerQuarter == uint64_t(tb) * a.ticksPerQuarter;
    };
    EXPECT_EQ(a.tempos.size(), b.tempos.size()) << what;
    for (size_t i = 0; i < std::min(a.tempos.size(), b.tempos.size()); ++i) {
        EXPECT_TRUE(same(a.tempos[i].tick, b.tempos[i].tick)) << what << " tempo " << i;
        EXPECT_EQ(a.tempos[i].usPerQuarter, b.tempos[i].usPerQuarter) << what << " tempo " << i;
    }
    const std::vector<std::vector<uint32_t>> ta = laneTicks(a), tb = laneTicks(b);
    EXPECT_EQ(ta.size(), tb.size()) << what;
    size_t events = 0, moved = 0;
    for (size_t l = 0; l < std::min(ta.size(), tb.size()); ++l) {
        EXPECT_EQ(ta[l].size(), tb[l].size()) << what << " lane " << l;
        for (size_t i = 0; i < std::min(ta[l].size(), tb[l].size()); ++i)
            events += 1, moved += !same(ta[l][i], tb[l][i]);
    }
    EXPECT_EQ(moved, 0u) << what << ": of " << events << " events";
    return b.ticksPerQuarter;
}

// A path prefix ending in "song.", to which the extension is appended.
std::string songPath(const std::string& name) { return std::string(PLAYTUNE_SONGS_DIR) + "/" + name + "/song."; }

}  // namespace

TEST(SongTime, SongsAAndBPlayOnTheirMidiFilesTime) {
    for (const char* name : {"a", "b"}) {
        Bytes toml, midi;
        std::string error;
        ASSERT_TRUE(readFileBytes(songPath(name) + "toml", toml, error)) << error;
        ASSERT_TRUE(readFileBytes(songPath(name) + "mid", midi, error)) << error;
        const std::string text(toml.begin(), toml.end());
        auto build = [&](const std::string& source) {
            CompileResult r = compileSong({songPath(name) + "toml", source, readFileBytes});
            EXPECT_TRUE(r.ok()) << joined(r.diag.errors);
            return r.image;
        };
        // The songs' own files keep the ticks as written, the players' images
        // as they have always been; the same sources without that are placed.
        const std::string kept = "ticksAsWritten = true";
        const size_t at = text.find(kept);
        ASSERT_NE(at, std::string::npos) << name;
        std::string placedText = text;
        placedText.replace(at, kept.size(), "ticksAsWritten = false");
        // The same sources compiled twice: once with placed ticks, once with ticks as written.
        const Bytes placed = build(placedText), asWritten = build(text);
        const Drift now = driftOf(placed, midi), before = driftOf(asWritten, midi);
        std::printf(
            "song %s: ticks as written drift up to %.0f frames (%.1f ms), %.0f at the end; "
            "placed up to %.2f frames (%.3f ms), %.2f at the end\n",
            name, before.maxFrames, before.maxFrames / kFramesPerMs, before.endFrames, now.maxFrames,
            now.maxFrames / kFramesPerMs, now.endFrames);
        // With ticks as written, the drift passes 1 ms; with placed ticks, it must stay within it.
        EXPECT_GT(before.maxFrames, kMaxDriftFrames) << name << ": the truncating scheduler drifts on unplaced ticks";
        EXPECT_LE(now.maxFrames, kMaxDriftFrames) << name;
        expectRoundTrip(placed, name);
        EXPECT_EQ(expectSameMusicalTimes(placed, midi, name), 128u) << name << ": the song's own division";
    }
}

namespace {

// A MIDI file of one tempo track and note tracks, written from absolute ticks.
struct TimedEvent {
    uint32_t tick;
    Bytes raw;
};

Bytes trackAt(std::vector<TimedEvent> events) {
    // Stable, so events at one tick keep the order they were added in.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.tick < b.tick; });
    std::vector<Ev> ev;
    uint32_t now = 0;
    for (TimedEvent& e : events) {
        ev.push_back({e.tick - now, std::move(e.raw)});
        now = e.tick;
    }
    return track(ev);
}

// Notes of length `length` on one channel, one every gap(i) ticks from `start` until `end`.
std::vector<TimedEvent> notes(int channel, uint32_t start, uint32_t end, uint32_t length,
                              const std::function<uint32_t(uint32_t)>& gap) {
    std::vector<TimedEvent> out;
    // Adds notes while the release fits before end. Pitches cycle 48 to 71, and i counts the notes
    // passed to gap.
    for (uint32_t t = start, i = 0; t + length <= end; t += gap(i++)) {
        out.push_back({t, {uint8_t(0x90 | channel), uint8_t(48 + i % 24), 90}});
        out.push_back({t + length, {uint8_t(0x80 | channel), uint8_t(48 + i % 24), 0}});
    }
    return out;
}

// A small deterministic sequence for irregular gaps and tempos.
struct Lcg {
    uint32_t state;
    uint32_t next(uint32_t range) {
        // Wraps modulo 2^32. The low 8 bits, which repeat with a short period, are shifted away
        // before taking the range.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    }
};

}  // namespace

TEST(SongTime, EveryTempoMapKeepsItsTimeWithinAMillisecond) {
    struct Case {
        const char* name;
        uint16_t division;
        std::vector<TimedEvent> tempo;  // tempo events on the tempo track
        std::vector<TimedEvent> music;  // channel events on a second track
        // Whether the decompiler finds the MIDI times again. It cannot where the
        // corrections pass half a MIDI tick: a tick shorter than about two
        // frames, or a tempo the player's tempoFactor wraps.
        bool decompilesToMidiTimes = true;
    };
    std::vector<Case> cases;
    // One generator feeds every case in turn, so each case's numbers depend on the cases before
    // it.
    Lcg lcg{1};
    {
        Case c{"constant 120 per minute, uneven gaps", 96, {{0, tempoEvent(500000)}}, {}};
        c.music = notes(0, 0, 96 * 2000, 5, [&](uint32_t) { return 1 + lcg.next(13); });
        cases.push_back(std::move(c));
    }
    {
        Case c{"a ramp: 400 tempo changes from 60 to 240 per minute", 960, {}, {}};
        // Tempo falls from 1000000 us (i = 0) to 1000000 − 399 × 1875 = 251875 us (i = 399), one
        // change every 240 ticks.
        for (uint32_t i = 0; i < 400; ++i) c.tempo.push_back({i * 240, tempoEvent(1000000 - i * 1875)});
        c.music = notes(0, 0, 240 * 400, 30, [](uint32_t) { return 37; });
        cases.push_back(std::move(c));
    }
    {
        Case c{"3000 tempo changes at irregular ticks, two channels", 480, {}, {}};
        // Ticks step by 1 to 500, and tempos range over 200000 to 1499999 us.
        for (uint32_t i = 0, t = 0; i < 3000; ++i, t += 1 + lcg.next(500))
            c.tempo.push_back({t, tempoEvent(200000 + lcg.next(1300000))});
        c.music = notes(0, 3, c.tempo.back().tick + 2000, 7, [&](uint32_t) { return 1 + lcg.next(50); });
        const std::vector<TimedEvent> second =
            notes(1, 0, c.tempo.back().tick, 100, [&](uint32_t) { return 60 + lcg.next(400); });
        c.music.insert(c.music.end(), second.begin(), second.end());
        cases.push_back(std::move(c));
    }
    {
        Case c{"three hours at 130 per minute", 480, {{0, tempoEvent(461538)}}, {}};
        // 130 quarters a minute for 180 minutes is 23400 quarters, or 11232000 ticks at 480.
        c.music = notes(0, 0, 480 * 130 * 60 * 3, 60, [&](uint32_t) { return 400 + lcg.next(160); });
        cases.push_back(std::move(c));
    }
    {
        // one controller at the start and one an hour later: a 24-bit gap that
        // leaves room for only two image ticks per MIDI tick
        Case c{"an hour's gap on one lane", 960, {{0, tempoEvent(500000)}}, {}};
        // At 500000 us, two quarters pass each second, so 960 × 2 × 3600 ticks make one hour.
        c.music = notes(0, 0, 960 * 2 * 3600, 100, [](uint32_t) { return 240; });
        c.music.push_back({0, {0xB0, 7, 100}});
        c.music.push_back({960 * 2 * 3600, {0xB0, 7, 90}});
        cases.push_back(std::move(c));
    }
    {
        // 12 s per quarter: the player's tempoFactor wraps modulo 2^32
        Case c{"a tempo beyond the player's tempo range",
               24,
               {{0, tempoEvent(12000000)}, {200, tempoEvent(400000)}},
               {},
               false};
        c.music = notes(0, 0, 400, 1, [&](uint32_t) { return 1 + lcg.next(5); });
        cases.push_back(std::move(c));
    }
    {
        // 32767 is the largest division in ticks per quarter, since a set top bit would mean SMPTE
        // timing.
        Case c{"the finest division at 600 per minute", 32767, {{0, tempoEvent(100000)}}, {}, false};
        c.music = notes(0, 0, 32767 * 200, 500, [&](uint32_t) { return 1000 + lcg.next(30000); });
        cases.push_back(std::move(c));
    }
    for (Case& c : cases) {
        // Every case plays program 1 on channel 0 from tick 0.
        c.music.push_back({0, {0xC0, 1}});
        const Bytes midi = midiFile(1, c.division, {trackAt(c.tempo), trackAt(c.music)});
        const CompileResult r = compile(kTwoPrograms, midi);
        ASSERT_TRUE(r.ok()) << c.name << ": " << joined(r.diag.errors);
        // None of these maps may produce a warning.
        EXPECT_TRUE(r.diag.warnings.empty()) << c.name << ": " << joined(r.diag.warnings);
        const Drift d = driftOf(r.image, midi);
        std::printf("%s: %u ticks per quarter in the image, up to %.2f frames off\n", c.name,
                    layoutOf(r.image).ticksPerQuarter, d.maxFrames);
        EXPECT_LE(d.maxFrames, kMaxDriftFrames) << c.name;
        expectRoundTrip(r.image, c.name);
        if (c.decompilesToMidiTimes) {
            expectSameMusicalTimes(r.image, midi, c.name);
        } else {
            DecompiledSong back;
            std::string error;
            ASSERT_TRUE(decompileSong(r.image.data(), r.image.size(), "song.mid", back, error)) << error;
            EXPECT_NE(back.toml.find("ticksAsWritten = true"), std::string::npos) << c.name;
        }
    }
}

TEST(SongTime, SaysWhereTheTimeCannotBeKept) {
    struct Case {
        const char* name;
        uint16_t division;
        uint32_t us;
        uint32_t gap;         // between two controller values on one lane, in MIDI ticks
        const char* warning;  // the distinctive part of the one warning
        bool ticksAsWritten;  // the image holds the MIDI ticks unplaced
    };
    const Case cases[] = {
        // 9,000,000 ticks (25 hours) leave room for one image tick per MIDI tick: 450 frames each
        {"a lane silent for a day", 50, 510000, 9000000, "frames off its MIDI time (more than 1 ms)", false},
        {"a gap at the 24-bit limit", 96, 500000, 0xFFFFFF, "they are taken as written", true},
    };
    for (const Case& c : cases) {
        // One-tick notes every 5 to 7 ticks up to 20000, with one controller lane holding values
        // at 0 and at gap.
        std::vector<TimedEvent> music = notes(0, 0, 20000, 1, [](uint32_t i) { return 5 + i % 3; });
        music.push_back({0, {0xB0, 7, 100}});
        music.push_back({c.gap, {0xB0, 7, 90}});
        const Bytes midi = midiFile(1, c.division, {trackAt({{0, tempoEvent(c.us)}}), trackAt(music)});
        const CompileResult r = compile(kTwoPrograms, midi);
        ASSERT_TRUE(r.ok()) << c.name << ": " << joined(r.diag.errors);
        ASSERT_EQ(r.diag.warnings.size(), 1u) << c.name << ": " << joined(r.diag.warnings);
        EXPECT_NE(r.diag.warnings[0].find(c.warning), std::string::npos) << c.name << ": " << r.diag.warnings[0];
        const SongLayout L = layoutOf(r.image);
        if (c.ticksAsWritten) {
            // Taken as written, the image keeps the MIDI division, and the controller's last tick
            // equals the gap.
            EXPECT_EQ(L.ticksPerQuarter, c.division) << c.name;
            EXPECT_EQ(lane(L.channels[0].lanes[kControllerLane1 + 6], 1).back().tick, c.gap) << c.name;
        } else {
            // what the warning says, and no more than half an image tick plus a frame
            const double tickFrames = double(c.us) * 441 / (double(L.ticksPerQuarter) * 10000);
            const Drift d = driftOf(r.image, midi);
            EXPECT_GT(d.maxFrames, kMaxDriftFrames) << c.name;
            EXPECT_LE(d.maxFrames, tickFrames / 2 + 1) << c.name;
        }
        expectRoundTrip(r.image, c.name);
    }
}
