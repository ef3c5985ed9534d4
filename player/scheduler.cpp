#include "player/scheduler.h"

#include <cstring>

#include "songformat/tick_frames.h"
#include "synth/engine/engine.h"
#include "synth/speech/speech_text.h"

namespace playtune {

namespace {

constexpr uint8_t kNoStatus = 0;  // no status byte can be 0
constexpr uint8_t kEndOfStream = 0xFD;
// Longest message the scheduler writes: status, controller number, value.
constexpr uint32_t kMaxMessageBytes = 3;
constexpr uint8_t kLaneStatus[kLaneCount] = {0x90, 0xC0, 0xE0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0, 0xB0};

struct StreamWriter {
    uint8_t* out = nullptr;
    uint32_t len = 0;
    uint8_t lastStatus = kNoStatus;

    // Running status drops a repeated status byte, which puts the message's
    // first data byte where the decoder expects a status. A first data byte
    // with bit 7 set would be read as a status there, so such a message
    // always carries its own status byte.
    void status(uint8_t s, uint8_t firstData) {
        if (s != lastStatus || (firstData & 0x80)) out[len++] = s;
        lastStatus = s;
    }
    void data(uint8_t d) { out[len++] = d; }
};

void offer(PlayerState& p, uint32_t index, uint32_t count, uint32_t time) {
    if (index < count && time < p.nextEventTime) p.nextEventTime = time;
}

void advance(PlayerState& p, LaneCursor& c, uint32_t count) {
    ++c.index;
    ++c.readPos;
    if (c.index < count) c.nextTime = p.currentTime + readTime24(c.readPos, count);
}

bool due(const PlayerState& p, const LaneCursor& c, uint32_t count) {
    return c.index < count && c.nextTime == p.currentTime;
}

}  // namespace

void resetPlayer(PlayerState& p) {
    const SongLayout& L = p.layout;
    p.nextEventTime = kNoEvent;
    p.currentTime = 0;
    p.tempoIndex = 0;
    if (L.tempoCount != 0) {
        p.tempoNextTime = readTime24(L.tempoTrack, L.tempoCount);
        p.nextEventTime = p.tempoNextTime;
    }
    for (int ch = 0; ch < 16; ++ch) {
        if (L.channels[ch].lanes[kNoteLane].count == 0) continue;
        for (int lane = 0; lane < kLaneCount; ++lane) {
            const LaneLocation& loc = L.channels[ch].lanes[lane];
            LaneCursor& c = p.lanes[ch][lane];
            c.readPos = loc.data;
            c.index = 0;
            c.acc[0] = c.acc[1] = 0;
            if (loc.count != 0) {
                c.nextTime = readTime24(loc.data, loc.count);
                if (c.nextTime < p.nextEventTime) p.nextEventTime = c.nextTime;
            }
        }
    }
    p.tempoFactor = kDefaultTempoFactor;
    p.remainderAcc = 0;
    initEngine(*p.engine, L.patchMap, kPlayerSampleRate, L.patchMapSize);
    // The global settings read a fixed block; a shorter one (only an image
    // that never went through the checked loader can hold it) reads zeros
    // behind its end instead of the bytes that follow it.
    if (L.globalsSize >= kGlobalParamsSize) {
        setGlobalParams(*p.engine, L.globals);
    } else {
        uint8_t padded[kGlobalParamsSize] = {};
        std::memcpy(padded, L.globals, L.globalsSize);
        setGlobalParams(*p.engine, padded);
    }
    setSpeechTexts(p.engine->speech, L.speechTexts.data());
}

void playTick(PlayerState& p) {
    if (!p.playing.load(std::memory_order_relaxed)) return;
    const SongLayout& L = p.layout;
    p.currentTime = p.nextEventTime;
    p.nextEventTime = kNoEvent;
    StreamWriter w{p.eventBuffer};

    // At most one tempo record per tick; a second one at the same time waits for the next tick.
    if (p.tempoIndex < L.tempoCount && p.tempoNextTime == p.currentTime) {
        p.tempoFactor = tempoFactorOf(readWord(L.tempoTrack + 3 * L.tempoCount + 4 * p.tempoIndex));
        ++p.tempoIndex;
        if (p.tempoIndex < L.tempoCount)
            p.tempoNextTime = p.currentTime + readTime24(L.tempoTrack + p.tempoIndex, L.tempoCount);
    }
    if (p.tempoIndex < L.tempoCount && p.tempoNextTime < p.nextEventTime) p.nextEventTime = p.tempoNextTime;

    for (int ch = 0; ch < 16; ++ch) {
        const ChannelLayout& cl = L.channels[ch];
        if (cl.lanes[kNoteLane].count == 0) continue;
        // Program, controllers 1..7, bend: at most one record each per tick.
        // Like the notes below, a message that would not fit the event buffer
        // stays due for the next tick at the same song time.
        static constexpr int kOrder[] = {kProgramLane, 3, 4, 5, 6, 7, 8, 9, kBendLane};
        for (int lane : kOrder) {
            const uint32_t n = cl.lanes[lane].count;
            LaneCursor& c = p.lanes[ch][lane];
            if (due(p, c, n) && w.len + kMaxMessageBytes < kEventBufferSize) {
                c.acc[0] = uint8_t(c.acc[0] + c.readPos[3 * n]);
                if (lane >= kControllerLane1) {
                    const uint8_t controller = uint8_t(lane - kControllerLane1 + 1);
                    w.status(uint8_t(kLaneStatus[lane] + ch), controller);
                    w.data(controller);
                } else {
                    w.status(uint8_t(kLaneStatus[lane] + ch), c.acc[0]);
                }
                w.data(c.acc[0]);
                if (lane == kBendLane) {
                    c.acc[1] = uint8_t(c.acc[1] + c.readPos[4 * n]);
                    w.data(c.acc[1]);
                }
                advance(p, c, n);
            }
            offer(p, c.index, n, c.nextTime);
        }
        // Notes: every due record, in order.
        const uint32_t n = cl.lanes[kNoteLane].count;
        LaneCursor& c = p.lanes[ch][kNoteLane];
        // A tick whose notes would overflow the event buffer (only a malformed
        // file can hold that many) leaves the rest due: the next tick, at the
        // same song time and with no frames between, plays them.
        while (due(p, c, n) && w.len + kMaxMessageBytes < kEventBufferSize) {
            c.acc[0] = uint8_t(c.acc[0] + c.readPos[3 * n]);
            w.status(uint8_t(0x90 + ch), c.acc[0]);
            w.data(c.acc[0]);
            c.acc[1] = uint8_t(c.acc[1] + c.readPos[4 * n]);
            w.data(c.acc[1]);
            advance(p, c, n);
        }
        offer(p, c.index, n, c.nextTime);
    }
    w.data(kEndOfStream);
    p.eventLength = w.len;
    processEvents(*p.engine, p.eventBuffer);
    if (p.nextEventTime == kNoEvent) p.playing.store(0);  // every lane exhausted: the song ends
}

uint32_t tickGapFrames(PlayerState& p) {
    return tickGapFrames(p.nextEventTime - p.currentTime, p.tempoFactor, p.layout.tickDivisor, p.remainderAcc);
}

int32_t renderPlayer(void* user, float* buffer, uint32_t frameCount) {
    PlayerState& p = *static_cast<PlayerState*>(user);
    if (p.silent.load(std::memory_order_relaxed)) {
        std::memset(buffer, 0, sizeof(float) * 2 * size_t(frameCount));
        p.renderedFrames.fetch_add(frameCount, std::memory_order_relaxed);
        return 0;
    }
    if (!p.playing.load(std::memory_order_relaxed)) {
        renderFrames(*p.engine, buffer, int32_t(frameCount));
        p.renderedFrames.fetch_add(frameCount, std::memory_order_relaxed);
        return 0;
    }
    uint32_t left = frameCount;
    while (left != 0) {
        const uint32_t n = left < p.framesToNextTick ? left : p.framesToNextTick;
        if (n > 0) renderFrames(*p.engine, buffer, int32_t(n));
        left -= n;
        p.framesToNextTick -= n;
        p.renderedFrames.fetch_add(n, std::memory_order_relaxed);
        buffer += 2 * size_t(n);
        if (p.framesToNextTick == 0) {
            playTick(p);
            if (p.tickHook) p.tickHook(p, p.tickHookUser);
            p.framesToNextTick = p.playing.load(std::memory_order_relaxed) ? tickGapFrames(p) : kNoEvent;
        }
    }
    return 0;
}

}  // namespace playtune
