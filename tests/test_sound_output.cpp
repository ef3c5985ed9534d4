// The sound output over the virtual device: which spans the passes refill,
// what the callback is asked for, where its samples land in the ring, and
// which byte of the stream the position names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/sound_output.h"
#include "audio/virtual_device.h"
#include "player/player.h"
#include "synth/engine/engine.h"

using namespace playtune;

namespace {

// Frame k of the stream carries the value k + 1 on the left and -(k + 1) on
// the right, scaled so that the default gain turns it back into an integer.
struct CountingSource {
    uint32_t framesSoFar = 0;
    std::vector<uint32_t> requests;
};

int32_t countingCallback(void* user, float* buffer, uint32_t frameCount) {
    auto& src = *static_cast<CountingSource*>(user);
    src.requests.push_back(frameCount);
    for (uint32_t i = 0; i < frameCount; ++i) {
        const float v = float((src.framesSoFar + i) % 30000 + 1) / 32768.0f;
        buffer[2 * i] = v;
        buffer[2 * i + 1] = -v;
    }
    src.framesSoFar += frameCount;
    return 0;
}

int16_t expectedLeft(uint32_t frame) { return int16_t(frame % 30000 + 1); }

struct SoundOutputTest : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(openSoundOutput(out, dev, countingCallback, &src, &dev, FillMode::manual)); }
    void TearDown() override { closeSoundOutput(out); }
    // Moves the device's cursor to offset and runs one pass there.
    void passAt(uint32_t offset) {
        dev.setCursor(offset);
        fillPass(out);
    }
    static SoundOutput out;  // 128 KiB of float buffer: static, like the real one
    VirtualDevice dev;
    CountingSource src;
};
SoundOutput SoundOutputTest::out;

TEST_F(SoundOutputTest, OpenSilencesTheRingAndStartsLoopingPlayback) {
    EXPECT_TRUE(dev.created);
    EXPECT_TRUE(dev.playing);
    EXPECT_EQ(dev.window, &dev);  // the window handle reaches the device
    for (uint32_t off = 0; off < kRingBytes; off += 2) ASSERT_EQ(dev.sampleAt(off), 0) << off;
    EXPECT_EQ(out.gain.load(), 32768.0f);
    EXPECT_TRUE(src.requests.empty());
}

TEST_F(SoundOutputTest, FirstPositionIsBeforeTheStreamByTheRing) {
    struct Case {
        uint32_t cursor;
        uint32_t position;
    };
    const Case cases[] = {
        {0, uint32_t(-65536)},
        {1000, uint32_t(-65536 + 1000)},
        {16383, uint32_t(-65536 + 16383)},
        {16384, uint32_t(-65536 + 16383)},  // too far past the last fill: stays where it was
        {40000, uint32_t(-65536 + 16383)},
    };
    for (const Case& c : cases) {
        dev.setCursor(c.cursor);
        EXPECT_EQ(soundPosition(out), c.position) << c.cursor;
    }
}

TEST_F(SoundOutputTest, LateFillLeavesPositionWhereItWas) {
    passAt(8192);
    dev.setCursor(8192 + 100);
    const uint32_t before = soundPosition(out);
    EXPECT_EQ(before, uint32_t(-65536 + 8192 + 100));
    dev.setCursor(8192 + 16384);  // the fill thread is 16384 bytes behind
    EXPECT_EQ(soundPosition(out), before);
    dev.setCursor(8192 + 16383);
    EXPECT_EQ(soundPosition(out), uint32_t(-65536 + 8192 + 16383));
}

TEST_F(SoundOutputTest, PassRefillsTheCrossedSpanRoundedDownTo32Bytes) {
    struct Case {
        uint32_t cursor;
        uint32_t frames;
    };  // frames 0 = no callback
    const Case cases[] = {
        {31, 0},    // less than 32 bytes on: nothing to do
        {100, 24},  // 96 bytes
        {127, 0},   // still inside the same 32-byte step
        {128, 8},   // the smallest request
        {4128, 1000},
    };
    size_t calls = 0;
    for (const Case& c : cases) {
        passAt(c.cursor);
        if (c.frames == 0) {
            EXPECT_EQ(src.requests.size(), calls) << c.cursor;
        } else {
            ASSERT_EQ(src.requests.size(), ++calls) << c.cursor;
            EXPECT_EQ(src.requests.back(), c.frames) << c.cursor;
        }
    }
    EXPECT_EQ(out.writePos, 4128u);
    // Frame k of the stream sits at ring byte 4k.
    for (uint32_t k = 0; k < 1032; ++k) {
        ASSERT_EQ(dev.sampleAt(4 * k), expectedLeft(k)) << k;
        ASSERT_EQ(dev.sampleAt(4 * k + 2), -expectedLeft(k)) << k;
    }
}

TEST_F(SoundOutputTest, WrappingSpanIsOneRequestWrittenIntoTwoRegions) {
    for (uint32_t c = 16384; c <= 65024; c += 16256) passAt(c);  // walk up to 65024
    passAt(65024);
    ASSERT_EQ(out.writePos, 65024u);
    const uint32_t before = src.framesSoFar;
    const size_t calls = src.requests.size();

    passAt(1040);  // t = 1024: 512 bytes at the ring's end, 1024 at its start
    ASSERT_EQ(src.requests.size(), calls + 1);
    EXPECT_EQ(src.requests.back(), 384u);
    for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(dev.sampleAt(65024 + 4 * i), expectedLeft(before + i)) << i;
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(dev.sampleAt(4 * i), expectedLeft(before + 128 + i)) << i;
    EXPECT_EQ(dev.sampleAt(1024), expectedLeft(256));  // beyond t: still the first lap's frame
}

TEST_F(SoundOutputTest, PositionIsTheStreamByteBeingHeard) {
    // A full lap of the ring in passes, then the cursor reaches the first
    // frames written: the position must name them.
    for (uint32_t c = 4096; c < kRingBytes; c += 12288) passAt(c);
    passAt(0);
    EXPECT_EQ(src.framesSoFar, kRingFrames);
    for (uint32_t heard : {0u, 64u, 4000u}) {
        dev.setCursor(heard);
        const uint32_t pos = soundPosition(out);
        EXPECT_EQ(pos, heard);
        EXPECT_EQ(dev.sampleAt(heard), expectedLeft(pos / 4));
    }
}

TEST_F(SoundOutputTest, LostRingDuringLockSkipsItsSpan) {
    passAt(4096);
    dev.lostLocks = 1;
    passAt(8192);  // lost: restored, span 4096..8192 skipped
    EXPECT_EQ(dev.restores, 1);
    EXPECT_EQ(src.requests.size(), 1u);
    EXPECT_EQ(dev.sampleAt(4096), 0);  // nothing written there
    passAt(12288);
    ASSERT_EQ(src.requests.size(), 2u);
    EXPECT_EQ(src.requests.back(), 1024u);
    // The callback's next frame lands after the skipped span, and the
    // position runs ahead of the callback's stream by that span.
    EXPECT_EQ(dev.sampleAt(8192), expectedLeft(1024));
    dev.setCursor(12288);
    EXPECT_EQ(soundPosition(out), uint32_t(-65536) + src.framesSoFar * 4 + 4096);
}

TEST_F(SoundOutputTest, LostRingDuringCursorReadIsRestoredAndThePassGoesOn) {
    dev.lostCursorReads = 3;
    passAt(2048);
    EXPECT_EQ(dev.restores, 3);
    ASSERT_EQ(src.requests.size(), 1u);
    EXPECT_EQ(src.requests[0], 512u);
}

TEST_F(SoundOutputTest, EndlessLostRingGivesUpThePassAndFreesTheLock) {
    dev.lostCursorReads = 1000;
    passAt(2048);
    EXPECT_TRUE(src.requests.empty());
    EXPECT_LT(dev.restores, 1000);
    dev.lostCursorReads = 0;
    passAt(2048);
    EXPECT_EQ(src.requests.size(), 1u);
}

TEST_F(SoundOutputTest, FailedLockLosesTheFramesButWritesNothing) {
    dev.failedLocks = 1;
    passAt(2048);
    ASSERT_EQ(src.requests.size(), 1u);  // the callback still ran
    EXPECT_EQ(dev.sampleAt(0), 0);
    passAt(4096);
    EXPECT_EQ(dev.sampleAt(2048), expectedLeft(512));
}

TEST_F(SoundOutputTest, ConversionAppliesGainRoundsAndClamps) {
    struct Case {
        float volume;
        float sample;
        int16_t expected;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 32600},                                                          // 32768 before the clamp
        {1.0f, -1.0f, -32600},      {1.0f, 0.5f, 16384}, {1.0f, 1.5f / 32768.0f, 2},  // 1.5 to even
        {1.0f, 2.5f / 32768.0f, 2},                                                   // 2.5 to even
        {0.5f, 1.0f, 16384},        {0.0f, 1.0f, 0},
    };
    static float value;
    auto constant = [](void*, float* buffer, uint32_t frames) -> int32_t {
        for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = value;
        return 0;
    };
    out.callback = constant;
    uint32_t cursor = 0;
    for (const Case& c : cases) {
        value = c.sample;
        setSoundVolume(out, c.volume);
        EXPECT_EQ(out.gain.load(), c.volume * 32768.0f);
        passAt(cursor += 64);
        EXPECT_EQ(dev.sampleAt(cursor - 64), c.expected) << c.sample << " at volume " << c.volume;
        EXPECT_EQ(dev.sampleAt(cursor - 2), c.expected);
    }
}

// A device that streams the ring with a writer of its own (as the ALSA
// layer does), kept a queue's length ahead of the play cursor, reading a
// period at a time. Whatever the fill thread does, every byte the writer
// takes from the ring must be the stream's byte for that place: the ring's
// initial silence during the first lap, then the callback's frames, never
// bytes of the lap before and never bytes a pass is still writing.
struct StreamingWriter {
    static constexpr uint32_t kLead = 20480;   // about 116 ms: the queue and a period
    static constexpr uint32_t kPeriod = 4096;  // 1024 frames

    VirtualDevice& dev;
    int ringReads = 0;
    int silentReads = 0;

    // The cursor moves on by bytes; the writer keeps its lead.
    void play(uint32_t bytes) {
        dev.advance(bytes);
        while (dev.writerPos < dev.heard + kLead) {
            const uint64_t at = dev.writerPos;
            uint8_t chunk[kPeriod];
            if (!dev.writerRead(kPeriod, chunk)) {
                ++silentReads;
                continue;
            }
            ++ringReads;
            for (uint32_t i = 0; i < kPeriod; i += 4) {
                int16_t left;
                std::memcpy(&left, chunk + i, sizeof(left));
                const uint64_t byte = at + i;
                const int16_t expected =
                    byte < kRingBytes ? int16_t{0} : expectedLeft(uint32_t((byte - kRingBytes) / 4));
                ASSERT_EQ(left, expected) << "stream byte " << byte;
            }
        }
    }
};

TEST_F(SoundOutputTest, DeviceWriterNeverReadsWhatALatePassWrites) {
    StreamingWriter writer{dev};
    auto round = [&] {
        writer.play(4096);  // about 23 ms
        fillPass(out);
    };
    for (int i = 0; i < 40; ++i) round();
    EXPECT_EQ(writer.silentReads, 0);

    // The fill thread stalls for about 300 ms while the device plays on,
    // and during the late pass's render the device goes on playing too.
    for (int i = 0; i < 13; ++i) writer.play(4096);
    static StreamingWriter* during = nullptr;
    during = &writer;
    out.callback = [](void* user, float* buffer, uint32_t frames) -> int32_t {
        during->play(4096);
        return countingCallback(user, buffer, frames);
    };
    fillPass(out);
    out.callback = countingCallback;
    EXPECT_GT(writer.silentReads, 0);  // what the pass was writing went out as silence

    const int ringReadsBefore = writer.ringReads;
    for (int i = 0; i < 10; ++i) round();
    EXPECT_GT(writer.ringReads, ringReadsBefore + 5);  // and then the ring plays again
}

// Opening failures release what was made, start no thread and say which
// step failed.
TEST(SoundOutputOpen, FailuresReleaseTheDevice) {
    static SoundOutput out;
    struct Case {
        const char* name;
        bool failCreate, failPlay;
        DeviceResult whole;
        const char* failure;
    };
    const Case cases[] = {
        {"create", true, false, DeviceResult::ok, "cannot open the sound device: the virtual device is switched off"},
        {"whole-ring lock", false, false, DeviceResult::failed, "cannot open the sound device: no reason given"},
        {"play", false, true, DeviceResult::ok, "cannot start playback: no reason given"},
    };
    for (const Case& c : cases) {
        VirtualDevice dev;
        dev.failCreate = c.failCreate;
        dev.failPlay = c.failPlay;
        dev.wholeLockResult = c.whole;
        CountingSource src;
        EXPECT_FALSE(openSoundOutput(out, dev, countingCallback, &src, nullptr)) << c.name;
        EXPECT_TRUE(dev.released) << c.name;
        EXPECT_FALSE(dev.playing) << c.name;
        EXPECT_FALSE(out.threadStarted) << c.name;
        EXPECT_STREQ(out.failure, c.failure) << c.name;
    }
    VirtualDevice dev;
    CountingSource src;
    ASSERT_TRUE(openSoundOutput(out, dev, countingCallback, &src, nullptr, FillMode::manual));
    EXPECT_STREQ(out.failure, "");  // a good open clears the last failure
    closeSoundOutput(out);
}

bool waitFor(const std::function<bool()>& done, int ms) {
    for (int i = 0; i < ms && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

std::atomic<uint32_t> threadFrames{0};
int32_t threadCallback(void*, float* buffer, uint32_t frames) {
    for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = 0.25f;
    threadFrames += frames;
    return 0;
}

TEST(SoundOutputThread, FillThreadRefillsWhatThePlayCursorCrossesUntilClosed) {
    static SoundOutput out;
    VirtualDevice dev;
    ASSERT_TRUE(openSoundOutput(out, dev, threadCallback, nullptr, nullptr));
    ASSERT_TRUE(out.threadStarted);
    dev.setCursor(8192);
    ASSERT_TRUE(waitFor([] { return threadFrames.load() == 2048; }, 2000));
    EXPECT_EQ(dev.sampleAt(8188), 8192);
    closeSoundOutput(out);
    EXPECT_TRUE(dev.released);
    dev.setCursor(16384);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(threadFrames.load(), 2048u);  // no passes after the close
}

std::atomic<bool> stuckEntered{false};
std::atomic<bool> stuckLeft{false};
int32_t stuckCallback(void*, float*, uint32_t) {
    stuckEntered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    stuckLeft = true;
    return 0;
}

TEST(SoundOutputThread, CloseWaitsAtMostASecondForAStuckThreadAndKeepsItsDevice) {
    static SoundOutput out;
    static VirtualDevice dev;  // the stuck pass still uses it after the close
    ASSERT_TRUE(openSoundOutput(out, dev, stuckCallback, nullptr, nullptr));
    dev.setCursor(4096);
    ASSERT_TRUE(waitFor([] { return stuckEntered.load(); }, 2000));
    const auto start = std::chrono::steady_clock::now();
    closeSoundOutput(out);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    EXPECT_FALSE(dev.released);  // releasing under a running pass would pull the ring away
    ASSERT_TRUE(waitFor([] { return stuckLeft.load(); }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the thread see stopFlag and end
}

// The player over the sound output: heard milliseconds start one ring
// length before the song.
TEST(SoundOutputPlayer, PositionAfterPlayIsNegativeByTheAudioStillInTheRing) {
    static PlayerState player;
    static SoundOutput out;
    VirtualDevice dev;
    SoundOutputPort port(out, dev);
    // No song: a silent player is all the position needs.
    ASSERT_TRUE(port.open(renderPlayer, &player, nullptr));
    player.silent.store(1);
    port.setVolume(1.0f);
    EXPECT_EQ(out.gain.load(), 32768.0f);
    player.sound = &port;
    player.startMark = 0;                 // the song starts at the first frame rendered
    EXPECT_EQ(positionMs(player), -371);  // -65536 bytes
    dev.setCursor(176400 % kRingBytes);   // beyond the late limit: unchanged
    EXPECT_EQ(positionMs(player), -371);
    dev.setCursor(176);
    EXPECT_EQ(positionMs(player), streamBytesToMs(-65536 + 176));
    port.close();
    EXPECT_TRUE(dev.released);
}

}  // namespace
