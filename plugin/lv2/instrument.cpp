#include "plugin/lv2/instrument.h"

#include <algorithm>
#include <cstring>

#include "plugin/lv2/speech_chase.h"
#include "synth/speech/speech_text.h"

namespace playtune {

namespace {

constexpr uint8_t kEndOfStream = 0xFD;

// Data bytes that follow each channel status (high nibble 8..E).
uint32_t dataBytes(uint8_t status) {
    switch (status >> 4) {
        case 0xC:
        case 0xD: return 1;
        default: return 2;
    }
}

bool silent(const Instrument& in) { return !in.rateSupported || !in.bank; }

// Host frames converted between two pulls from the converter: bounds what
// its ring holds, whatever the host's block size.
constexpr uint32_t kHostPiece = 256;

// The engine frame that plays at a host frame, both counted from the start.
uint64_t engineFrameAt(const Instrument& in, uint64_t hostFrame) {
    return hostFrame * uint64_t(kEngineRate) / uint64_t(in.converter.hostRate);
}

// Runs the engine up to engineFrame through the converter.
void renderEngineTo(Instrument& in, uint64_t engineFrame) {
    float chunk[2 * kConverterChunk];
    while (in.engineFrames < engineFrame) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kConverterChunk, engineFrame - in.engineFrames));
        renderFrames(in.engine, chunk, int32_t(n));
        converterPush(in.converter, chunk, n);
        in.engineFrames += n;
    }
}

// A message's place in a song's tick: its channel, then its lane there.
// Lanes: program 0, controllers 1..7, other controllers 8, bend 9, notes and
// the messages the engine ignores last.
constexpr uint8_t kLaneRanks = 11;
uint8_t laneRank(const uint8_t* message) {
    const uint8_t channel = message[0] & 0x0F;
    uint8_t lane = kLaneRanks - 1;
    switch (message[0] >> 4) {
        case 0xC: lane = 0; break;
        case 0xB: lane = message[1] >= 1 && message[1] <= 7 ? message[1] : 8; break;
        case 0xE: lane = 9; break;
        default: break;
    }
    return uint8_t(channel * kLaneRanks + lane);
}

}  // namespace

bool instrumentSetRate(Instrument& in, int32_t hostRate) {
    in.rateSupported = converterInit(in.converter, hostRate);
    return in.rateSupported;
}

void instrumentFree(Instrument& in) { converterFree(in.converter); }

uint32_t instrumentLatency(const Instrument& in) { return in.converter.latency; }

void instrumentStart(Instrument& in) {
    if (silent(in)) return;
    const SongLayout& L = in.bank->layout;
    in.engine.seeds = in.seed ? SeedSource{true, in.seed} : SeedSource{false, 0};
    initEngine(in.engine, L.patchMap, kEngineRate, L.patchMapSize);
    setGlobalParams(in.engine, L.globals);
    setSpeechTexts(in.engine.speech, L.speechTexts.data());
    converterReset(in.converter);
    in.hostFrames = 0;
    in.engineFrames = 0;
}

void instrumentChase(Instrument& in, uint64_t hostFrame) {
    if (silent(in)) return;
    const uint64_t until = hostFrame * uint64_t(kEngineRate) / uint64_t(in.converter.hostRate);
    // Only the last state matters: a program change resets controllers 1..6,
    // so those set before it are dropped, as the song drops them.
    struct Channel {
        int program = -1, bendLow = -1, bendHigh = -1;
        int controller[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    } ch[kChannelCount];
    for (const ChaseEvent& e : in.bank->chase) {
        if (e.frame >= until) break;
        Channel& c = ch[e.status & 0x0F];
        switch (e.status >> 4) {
            case 0xC:
                c.program = e.data1;
                for (int k = 1; k <= 6; ++k) c.controller[k] = -1;
                break;
            case 0xB:
                if (e.data1 >= 1 && e.data1 <= 7) c.controller[e.data1] = e.data2;
                break;
            case 0xE:
                c.bendLow = e.data1;
                c.bendHigh = e.data2;
                break;
            default: break;  // the singer's notes: her place in the text, below
        }
    }
    for (int k = 0; k < kChannelCount; ++k) {
        const Channel& c = ch[k];
        const auto status = uint8_t(k);
        if (c.program >= 0) {
            const uint8_t m[2] = {uint8_t(0xC0 | status), uint8_t(c.program)};
            instrumentMidi(in, m, 2);
        }
        for (int n = 1; n <= 7; ++n) {
            if (c.controller[n] < 0) continue;
            const uint8_t m[3] = {uint8_t(0xB0 | status), uint8_t(n), uint8_t(c.controller[n])};
            instrumentMidi(in, m, 3);
        }
        if (c.bendLow >= 0) {
            const uint8_t m[3] = {uint8_t(0xE0 | status), uint8_t(c.bendLow), uint8_t(c.bendHigh)};
            instrumentMidi(in, m, 3);
        }
    }
    // Last: controller 4 above started the singer's last text afresh.
    chaseSpeechFromCheckpoint(in.engine, *in.bank, until);
}

void instrumentMidi(Instrument& in, const uint8_t* message, uint32_t size) {
    if (silent(in) || size == 0) return;
    const uint8_t status = message[0];
    if (status < 0x80 || status >= 0xF0) return;  // system messages would reset the engine
    const uint32_t n = dataBytes(status);
    if (size != 1 + n) return;
    for (uint32_t i = 1; i <= n; ++i)
        if (message[i] & 0x80) return;
    uint8_t stream[4];
    std::memcpy(stream, message, 1 + n);
    stream[1 + n] = kEndOfStream;
    processEvents(in.engine, stream);
}

void instrumentRender(Instrument& in, float* left, float* right, uint32_t frameCount) {
    if (silent(in)) {
        std::memset(left, 0, sizeof(float) * frameCount);
        std::memset(right, 0, sizeof(float) * frameCount);
        return;
    }
    if (!in.converter.src) {
        renderFrames(in.engine, left, int32_t(frameCount), right, 0);
        return;
    }
    for (uint32_t done = 0; done < frameCount;) {
        const uint32_t n = std::min(kHostPiece, frameCount - done);
        renderEngineTo(in, engineFrameAt(in, in.hostFrames + n));
        converterPull(in.converter, left + done, right + done, n);
        in.hostFrames += n;
        done += n;
    }
}

void instrumentQueueMidi(Instrument& in, const uint8_t* message, uint32_t size) {
    if (size == 0 || size > 3 || message[0] < 0x80 || message[0] >= 0xF0) return;
    if (size > 1 + dataBytes(message[0])) return;
    if (in.queuedCount == kMaxQueuedMidi) instrumentFlushMidi(in);
    QueuedMidi q{};
    std::memcpy(q.bytes, message, size);
    q.size = uint8_t(size);
    q.rank = size >= 2 ? laneRank(message) : 0;
    // Insertion keeps equal ranks in arrival order and needs no memory.
    uint32_t i = in.queuedCount++;
    for (; i > 0 && in.queued[i - 1].rank > q.rank; --i) in.queued[i] = in.queued[i - 1];
    in.queued[i] = q;
}

void instrumentFlushMidi(Instrument& in) {
    for (uint32_t i = 0; i < in.queuedCount; ++i) instrumentMidi(in, in.queued[i].bytes, in.queued[i].size);
    in.queuedCount = 0;
}

}  // namespace playtune
