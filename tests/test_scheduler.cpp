#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/support/fixtures.h"

using namespace playtune;
using namespace playtune::test;

namespace {

std::string hex(const PlayerState& p) {
    std::ostringstream o;
    char buf[4];
    for (uint32_t i = 0; i < p.eventLength; ++i) {
        std::snprintf(buf, sizeof buf, "%s%02X", i ? " " : "", p.eventBuffer[i]);
        o << buf;
    }
    return o.str();
}

// Steps the scheduler tick by tick, recording (tick, frame, stream).
struct Trace {
    std::vector<uint32_t> ticks;
    std::vector<uint64_t> frames;
    std::vector<std::string> streams;
};

Trace trace(const SongData& s) {
    OfflinePlayer op(writeSongImage(s));
    PlayerState& p = *op.player;
    Trace t;
    uint64_t frame = 0;
    for (;;) {
        playTick(p);
        t.ticks.push_back(p.currentTime);
        t.frames.push_back(frame);
        t.streams.push_back(hex(p));
        if (!p.playing.load()) break;
        frame += tickGapFrames(p);
    }
    return t;
}

}  // namespace

TEST(Scheduler, FirstStreamChangesEveryProgramInChannelOrder) {
    SongData s = basicSong();
    for (int c = 0; c < 16; ++c) {
        s.channels[c].programs = {{0, uint8_t(c)}};
        s.channels[c].notes = {{10, 60, 100}};
    }
    const Trace t = trace(s);
    EXPECT_EQ(t.streams[0],
              "C0 00 C1 01 C2 02 C3 03 C4 04 C5 05 C6 06 C7 07 C8 08 C9 09 CA 0A CB 0B CC 0C CD 0D CE 0E CF 0F FD");
    EXPECT_EQ(t.streams[1],
              "90 3C 64 91 3C 64 92 3C 64 93 3C 64 94 3C 64 95 3C 64 96 3C 64 97 3C 64 98 3C 64 99 3C 64 "
              "9A 3C 64 9B 3C 64 9C 3C 64 9D 3C 64 9E 3C 64 9F 3C 64 FD");
}

TEST(Scheduler, LaneOrderAndRunningStatusWithinATick) {
    SongData s = basicSong();
    ChannelEvents& c2 = s.channels[2];
    c2.programs = {{0, 2}, {1, 2}};
    c2.notes = {{1, 40, 63}, {83, 40, 0}, {83, 45, 70}, {83, 47, 71}};
    c2.bends = {{1, 0x10, 0x40}};
    c2.controllers[0] = {{1, 5}};
    c2.controllers[6] = {{1, 100}, {83, 90}};
    s.channels[5].controllers[1] = {{83, 7}};  // a channel without notes carries nothing
    const Trace t = trace(s);
    ASSERT_EQ(t.ticks, (std::vector<uint32_t>{0, 1, 83}));
    EXPECT_EQ(t.streams[0], "C2 02 FD");
    // Program, controllers 1..7, bend, then notes: one status byte per change of status.
    EXPECT_EQ(t.streams[1], "C2 02 B2 01 05 07 64 E2 10 40 92 28 3F FD");
    // Two notes of one channel share the status byte; deltas decode across records.
    EXPECT_EQ(t.streams[2], "B2 07 5A 92 28 00 2D 46 2F 47 FD");
}

TEST(Scheduler, TwoProgramChangesAtOneTickComeInConsecutiveStreams) {
    SongData s = basicSong();
    s.channels[0].programs = {{10, 1}, {10, 2}};
    s.channels[0].notes = {{0, 60, 100}};
    const Trace t = trace(s);
    ASSERT_EQ(t.ticks, (std::vector<uint32_t>{0, 10, 10}));
    EXPECT_EQ(t.streams[1], "C0 01 FD");
    EXPECT_EQ(t.streams[2], "C0 02 FD");
    EXPECT_EQ(t.frames[1], t.frames[2]);
}

TEST(Scheduler, ValueDeltasWrapModulo256) {
    SongData s = basicSong();
    s.channels[0].notes = {{0, 5, 1}, {1, 4, 1}};  // stored delta 0xFF after 5
    const std::vector<uint8_t> v = writeSongImage(s);
    SongLayout L;
    ASSERT_TRUE(parseSongImage(v.data(), L));
    EXPECT_EQ(L.channels[0].lanes[kNoteLane].data[2 * 3 + 1], 0xFF);
    const Trace t = trace(s);
    EXPECT_EQ(t.streams[1], "90 04 01 FD");
}

TEST(Scheduler, TickGapsAtTheSongTempo) {
    struct Case {
        uint32_t ticks, frames, remainder;
    };
    const Case cases[] = {{1, 127, 1279879}, {41, 5247, 1275039}, {128, 16383, 1264512}, {0, 0, 0}};
    for (const Case& c : cases) {
        SongData s = basicSong();
        s.channels[0].notes = {{0, 60, 100}, {c.ticks + 1, 60, 0}};
        s.channels[0].programs = {{0, 1}, {c.ticks, 2}};  // a second change waits for its own tick
        OfflinePlayer op(writeSongImage(s));
        PlayerState& p = *op.player;
        playTick(p);
        p.tempoFactor = 371519u * 441u;
        EXPECT_EQ(tickGapFrames(p), c.frames) << c.ticks;
        EXPECT_EQ(p.remainderAcc, c.remainder) << c.ticks;
    }
}

TEST(Scheduler, OnlyACarryOutOfTheRemainderAddsAFrame) {
    SongData s = basicSong();
    s.channels[0].notes = {{0, 60, 100}, {1, 60, 0}};
    OfflinePlayer op(writeSongImage(s));
    PlayerState& p = *op.player;
    playTick(p);
    p.remainderAcc = 0xFFFFFFFFu - 1279879u;  // the next remainder just fits
    EXPECT_EQ(tickGapFrames(p), 127u);
    EXPECT_EQ(p.remainderAcc, 0xFFFFFFFFu);
    p.remainderAcc = 0xFFFFFFFFu - 1279878u;  // one more carries
    EXPECT_EQ(tickGapFrames(p), 128u);
    EXPECT_EQ(p.remainderAcc, 0u);
}

TEST(Scheduler, SongWithoutEventsEndsAtTheFirstTick) {
    SongData s = basicSong();
    s.tempos.clear();
    OfflinePlayer op(writeSongImage(s));
    std::vector<float> out = op.render(300);
    EXPECT_EQ(op.player->eventLength, 1u);
    EXPECT_EQ(op.player->eventBuffer[0], 0xFD);
    EXPECT_EQ(op.player->playing.load(), 0u);
    // The rest of the request is rendered in one piece, counted down from "none".
    EXPECT_EQ(op.player->framesToNextTick, kNoEvent - 300);
    EXPECT_EQ(op.player->renderedFrames.load(), 300u);
}

TEST(Scheduler, LeadingGapIsSkippedAndTheSongEnds) {
    SongData s = basicSong();
    s.tempos.clear();
    s.channels[1].notes = {{500, 60, 100}, {628, 60, 0}};
    const Trace t = trace(s);
    ASSERT_EQ(t.ticks, (std::vector<uint32_t>{500, 628}));
    // Without a tempo record the default of 120 quarter notes per minute holds.
    EXPECT_EQ(t.frames[1], 22050u);
}

TEST(Scheduler, RequestOfZeroFramesDoesNotRunAPendingTick) {
    SongData s = basicSong();
    s.channels[0].notes = {{0, 60, 100}};
    OfflinePlayer op(writeSongImage(s));
    float dummy[2] = {};
    renderPlayer(op.player.get(), dummy, 0);
    EXPECT_EQ(op.player->eventLength, 0u);
    renderPlayer(op.player.get(), dummy, 1);
    EXPECT_GT(op.player->eventLength, 0u);
}

TEST(Scheduler, OverfullTickSpillsIntoAnotherStreamAtTheSameTime) {
    SongData s = basicSong();
    for (int i = 0; i < 3000; ++i) s.channels[0].notes.push_back({0, uint8_t(i & 0x7F), 1});
    const Trace t = trace(s);
    ASSERT_GE(t.ticks.size(), 2u);
    EXPECT_EQ(t.ticks[0], t.ticks[1]);
    EXPECT_EQ(t.frames[0], t.frames[1]);
    size_t bytes = 0;
    for (const std::string& str : t.streams) bytes += (str.size() + 1) / 3;
    // One status byte and a terminator per stream, two data bytes per note.
    EXPECT_EQ(bytes, 6000 + 2 * t.streams.size());
    for (const std::string& str : t.streams) EXPECT_LE((str.size() + 1) / 3, size_t(kEventBufferSize));
}

TEST(Scheduler, OverfullTickHoldsBackEveryKindOfMessage) {
    // Channel 0's notes fill the first stream to 4093 bytes; channel 1's
    // program, controller and bend at the same tick must wait for the next
    // stream instead of running past the buffer.
    SongData s = basicSong();
    for (int i = 0; i < 3000; ++i) s.channels[0].notes.push_back({0, uint8_t(i & 0x7F), 1});
    s.channels[1].notes = {{0, 60, 100}};
    s.channels[1].programs = {{0, 5}};
    s.channels[1].controllers[0] = {{0, 33}};
    s.channels[1].bends = {{0, 0x11, 0x22}};
    const Trace t = trace(s);
    ASSERT_GE(t.streams.size(), 2u);
    for (const std::string& str : t.streams) EXPECT_LE((str.size() + 1) / 3, size_t(kEventBufferSize));
    EXPECT_EQ(t.ticks[0], t.ticks[1]);
    EXPECT_EQ(t.frames[0], t.frames[1]);
    EXPECT_EQ(t.streams[0].find("C1"), std::string::npos);
    std::string all;
    for (const std::string& str : t.streams) all += str + " ";
    const std::string channel1 = "C1 05 B1 01 21 E1 11 22 91 3C 64";  // each exactly once
    EXPECT_NE(all.find(channel1), std::string::npos);
    EXPECT_EQ(all.find(channel1), all.rfind(channel1));
}

TEST(Scheduler, DataByteWithBitSevenKeepsItsStatusByte) {
    // Under running status the second note's first data byte would stand
    // where the decoder expects a status; 0x85 there was taken for a note
    // off that read past the terminator. Such a message repeats its status.
    SongData s = basicSong();
    s.channels[0].notes = {{0, 0x3C, 0x64}, {0, 0x85, 0x40}, {0, 0x3E, 0x50}};
    OfflinePlayer op(writeSongImage(s));
    playTick(*op.player);
    EXPECT_EQ(hex(*op.player), "90 3C 64 90 85 40 3E 50 FD");
    const EngineState& e = op.engine->s;
    EXPECT_EQ(e.noteCounter, 3u);  // three note ons, nothing decoded past the terminator
    int high = 0;
    for (int v = 0; v < kVoiceCount; ++v) high += e.voiceChannel[v] == 0 && e.voices[v].note == 0x85;
    EXPECT_EQ(high, 1);
}

TEST(Scheduler, ShortGlobalBlockReadsZerosBehindItsEnd) {
    // 88 bytes: header, 16 channels without notes, a global block of 0 bytes,
    // then a patch map of 2 nonzero bytes that the settings must not read.
    std::vector<uint8_t> v(12 + 16 * 4, 0);
    v[0] = 128;
    const uint8_t tail[] = {0, 0, 0, 0, 2, 0, 0, 0, 0x55, 0x55, 0, 0, 0, 0};
    v.insert(v.end(), std::begin(tail), std::end(tail));
    OfflinePlayer op(v);
    for (float g : op.engine->s.bus.values) EXPECT_EQ(g, 0.0f);
}

TEST(PlayerControl, PositionRoundsTowardZero) {
    struct Case {
        int32_t bytes, ms;
    };
    const Case cases[] = {{176, 0}, {177, 1}, {-177, -1}, {-176, 0}, {176400, 1000}, {INT32_MIN, -12173943}};
    for (const Case& c : cases) EXPECT_EQ(streamBytesToMs(c.bytes), c.ms) << c.bytes;
}

TEST(PlayerControl, ModesAndStartMark) {
    SongData s = basicSong();
    s.channels[0].notes = {{0, 60, 100}};
    std::vector<uint8_t> v = writeSongImage(s);
    auto engine = std::make_unique<Engine>();
    PlayerState p;
    OfflineSound sound;
    ASSERT_TRUE(openPlayer(p, v.data(), *engine, sound, nullptr));
    EXPECT_EQ(p.playing.load(), 0u);
    EXPECT_EQ(p.silent.load(), 1u);
    std::vector<float> buf(2 * 100, 1.0f);
    renderPlayer(&p, buf.data(), 100);  // silent: zeros, frames still counted
    EXPECT_EQ(buf, std::vector<float>(200, 0.0f));
    playSong(p);
    EXPECT_EQ(p.startMark, 400);
    sound.pos = 400 + 177;
    EXPECT_EQ(positionMs(p), 1);
    sound.pos = 0;
    EXPECT_EQ(positionMs(p), -2);
    stopSong(p);
    EXPECT_EQ(p.silent.load(), 1u);
    EXPECT_EQ(p.playing.load(), 0u);
}

TEST(PlayerControl, BadImageDoesNotOpen) {
    std::vector<uint8_t> v = writeSongImage(basicSong());
    // Globals size word behind the header and 16 empty channels.
    const size_t at = 12 + 10 + 16 * 4;
    v[at + 3] = 0x80;
    auto engine = std::make_unique<Engine>();
    PlayerState p;
    OfflineSound sound;
    EXPECT_FALSE(openPlayer(p, v.data(), *engine, sound, nullptr));
}
