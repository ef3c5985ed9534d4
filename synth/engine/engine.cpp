#include "synth/engine/engine.h"
#include "synth/speech/speech_text.h"

#include <cstring>
#include <type_traits>

#include "synth/engine/fpmode.h"
#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"

namespace playtune {

static_assert(std::is_trivially_copyable_v<EngineState>, "initEngine clears the state bytewise");

void initEngine(Engine& e, const uint8_t* patchMap, int32_t sampleRate, uint32_t patchMapSize) {
    speechSetSampleRate(e.speech, sampleRate);
    if (e.memoryWritten != 0) {
        std::memset(e.channelLines, 0, sizeof e.channelLines);
        std::memset(e.globalLines, 0, sizeof e.globalLines);
        std::memset(static_cast<void*>(e.compRings), 0, sizeof e.compRings);
        e.memoryWritten = 0;
    }
    std::memset(static_cast<void*>(&e.s), 0, sizeof e.s);  // bytewise on purpose: trivially copyable, asserted above
    EngineState& s = e.s;
    s.sampleRate = sampleRate;
    s.rate = computeRateConstants(sampleRate);
    s.simd = e.baselineSimd ? SimdSet::kBaseline : processorSimdSet();
    s.patchMap = patchMap;
    s.patchMapSize = patchMapSize;
    for (int v = 0; v < kVoiceCount; ++v) {
        voiceInit(s.voices[v], e.seeds);
        s.voiceChannel[v] = -1;
    }
    for (int c = 0; c < kChannelCount; ++c) {
        s.controls[c].controller[6] = 127;
        initChannelEffects(s.channels[c], e.channelLines[c][0], e.channelLines[c][1], kChannelLineLength - 1,
                           e.compRings[c]);
    }
    globalBusInit(s.bus, e.globalLines[0], e.globalLines[1], kGlobalLineLength - 1, e.compRings[kChannelCount]);
    speechBuildTables(e.speech);
}

namespace {

// Control-rate work at an internal frame boundary.
void frameBoundary(Engine& e) {
    EngineState& s = e.s;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (s.voiceChannel[v] < 0) continue;
        updateVoiceParams(e, v);
        voiceTick(s.voices[v]);
        if (voiceEnded(s.voices[v])) s.voiceChannel[v] = -1;  // freed before it renders
    }
    for (int c = 0; c < kChannelCount; ++c) updateChannelParams(e, c);
    speechTick(e.speech);
}

// Every sounding voice's sources and filters into its own buffer; the noise
// oscillators and the filters of several voices at a time run side by side.
// Each voice's arithmetic is its own, so the order across voices does not
// change a bit.
void renderVoices(Engine& e, int n) {
    EngineState& s = e.s;
    Voice* voices[kVoiceCount];
    float* bufs[kVoiceCount];
    float* amps[kVoiceCount];
    int count = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (s.voiceChannel[v] < 0) continue;
        voices[count] = &s.voices[v];
        bufs[count] = e.buf.voiceBuffers[v];
        amps[count] = e.buf.voiceAmps[v];
        ++count;
    }
    voiceRenderSourceBatch(voices, bufs, count, n, e.buf.noise, s.simd);
    voiceFilterBatch(voices, bufs, amps, count, n, s.simd);
}

// One internal frame of n samples into mainMix.
void renderFrame(Engine& e, int n) {
    EngineState& s = e.s;
    WorkBuffers& b = e.buf;
    e.frameLength = n;
    std::memset(b.mainMix, 0, sizeof(float) * 2 * size_t(n));
    std::memset(b.reverbSend, 0, sizeof(float) * size_t(n));
    std::memset(b.delaySend, 0, sizeof(float) * size_t(n));
    if (e.audibleChannels != 0xFFFF) std::memset(e.discard, 0, sizeof e.discard);
    renderVoices(e, n);
    // Each sounding channel's voices (in voice order, gathered in one pass)
    // into its own buffer, so that the first units of all the chains can run
    // side by side; then each chain's rest, the channels adding into the mix
    // and the sends in their order.
    int channelVoices[kChannelCount][kVoiceCount];
    int voicesOf[kChannelCount] = {};
    for (int v = 0; v < kVoiceCount; ++v) {
        const int32_t c = s.voiceChannel[v];
        if (c >= 0 && c < kChannelCount) channelVoices[c][voicesOf[c]++] = v;
    }
    ChannelEffects* chains[kChannelCount];
    float* buffers[kChannelCount];
    int channels[kChannelCount];
    int count = 0;
    for (int c = 0; c < kChannelCount; ++c) {
        // A channel without voices costs nothing: its chain keeps its state untouched.
        if (voicesOf[c] == 0) continue;
        float* buf = b.channelBuffers[c];
        std::memset(buf, 0, sizeof(float) * 2 * size_t(n));
        for (int k = 0; k < voicesOf[c]; ++k) {
            const int v = channelVoices[c][k];
            voiceMix(s.voices[v], n, b.voiceBuffers[v], b.voiceAmps[v], buf, s.simd);
        }
        if (c == kSingingChannel) speechRender(e.speech, buf, n);
        chains[count] = &s.channels[c];
        buffers[count] = buf;
        channels[count] = c;
        ++count;
    }
    renderChannelFrontBatch(chains, buffers, count, n, s.simd);
    for (int k = 0; k < count; ++k) {
        if (e.audibleChannels & (1u << channels[k])) {
            renderChannelRest(*chains[k], buffers[k], n, b.mainMix, b.reverbSend, b.delaySend, s.simd);
        } else {
            float* sink = e.discard;
            renderChannelRest(*chains[k], buffers[k], n, sink, sink + 2 * kMaxFrameLength, sink + 3 * kMaxFrameLength,
                              s.simd);
        }
    }
    globalBusRender(s.bus, b.mainMix, b.reverbSend, b.delaySend, n, s.simd);
}

}  // namespace

void renderFrames(Engine& e, float* out1, int32_t frameCount, float* out2, int32_t addFlag) {
    FpModeGuard mode;
    EngineState& s = e.s;
    e.memoryWritten = 1;
    int32_t remaining = frameCount;
    while (remaining > 0) {
        if (s.frameLeft == 0) {
            frameBoundary(e);
            s.frameLeft = s.rate.frameLength;
            renderFrame(e, s.rate.frameLength);
        }
        const int32_t n = remaining < s.frameLeft ? remaining : s.frameLeft;
        const float* src = e.buf.mainMix + 2 * (e.frameLength - s.frameLeft);
        remaining -= n;
        s.frameLeft -= n;
        if (!out2) {
            std::memcpy(out1, src, sizeof(float) * 2 * size_t(n));
            out1 += 2 * n;
        } else if (!addFlag) {
            for (int32_t i = 0; i < n; ++i) {
                out1[i] = src[2 * i];
                out2[i] = src[2 * i + 1];
            }
            out1 += n;
            out2 += n;
        } else {
            for (int32_t i = 0; i < n; ++i) {
                out1[i] += src[2 * i];
                out2[i] += src[2 * i + 1];
            }
            out1 += n;
            out2 += n;
        }
    }
}

void convertToPcm16(const float* source, int16_t* destination, uint32_t byteCount, float gain) {
    constexpr int32_t kLimit = 32600;  // a little headroom below full scale
    for (uint32_t i = 0; i < byteCount / 2; ++i) {
        int32_t v = roundToInt(source[i] * gain);
        if (v > kLimit) v = kLimit;
        if (v < -kLimit) v = -kLimit;
        destination[i] = int16_t(v);
    }
}

}  // namespace playtune
