#include "plugin/lv2/instrument.h"

#include <cstring>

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

}  // namespace

bool instrumentSetRate(Instrument& in, int32_t sampleRate) {
    in.sampleRate = sampleRate;
    in.rateSupported = engineSupportsRate(sampleRate);
    return in.rateSupported;
}

void instrumentStart(Instrument& in) {
    if (silent(in)) return;
    const SongLayout& L = in.bank->layout;
    in.engine.seeds = in.seed ? SeedSource{true, in.seed} : SeedSource{false, 0};
    initEngine(in.engine, L.patchMap, in.sampleRate, L.patchMapSize);
    setGlobalParams(in.engine, L.globals);
    setSpeechTexts(in.engine.speech, L.speechTexts.data());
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
    renderFrames(in.engine, left, int32_t(frameCount), right, 0);
}

}  // namespace playtune
