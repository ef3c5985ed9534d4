// The synthesizer engine: one state record, the work buffers and delay lines
// beside it, and the render loop that cuts the caller's request into
// internal frames of frameLength samples.
#pragma once
#include <cstdint>

#include "synth/effects/channel_effects.h"
#include "synth/effects/global_bus.h"
#include "synth/engine/rate_constants.h"
#include "synth/speech/formant.h"
#include "synth/voice/voice.h"

namespace playtune {

constexpr int kVoiceCount = 32;
static_assert(kVoiceCount <= kVoiceBatchMax, "every voice renders in one batch");
constexpr int kChannelCount = 16;
constexpr int kMaxFrameLength = kVoiceMaxFrame;  // work buffer capacity, frames
constexpr int kChannelLineLength = 2048;
constexpr int kGlobalLineLength = 32768;
constexpr uint32_t kPatchMapSizeUnknown = 0xFFFFFFFFu;  // embedded images: trusted

struct ChannelControls {
    uint8_t program;
    uint8_t controller[7];  // controllers 1..7
};

// Everything initEngine clears to zero as a whole. Engines are made
// value-initialised (make_unique, static storage), never read before that.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): zeroed by the maker, cleared by initEngine
struct EngineState {
    const uint8_t* patchMap;
    uint32_t patchMapSize;  // bytes, or kPatchMapSizeUnknown
    uint32_t runningStatus;
    uint32_t noteCounter;
    int32_t sampleRate;
    RateConstants rate;                 // from sampleRate
    SimdSet simd;                       // the processor's, or the baseline if baselineSimd
    int32_t voiceChannel[kVoiceCount];  // owning channel, -1 free
    uint32_t voiceStamp[kVoiceCount];
    ChannelControls controls[kChannelCount];
    int32_t frameLeft;  // samples of the current internal frame not yet delivered
    float voiceParams[kVoiceCount][kVoiceParamCount];
    Voice voices[kVoiceCount];
    float channelParams[kChannelCount][kChannelParamCount];
    ChannelEffects channels[kChannelCount];
    GlobalBus bus;  // global parameter values and the global units
};

struct WorkBuffers {
    float channelBuffers[kChannelCount][2 * kMaxFrameLength];  // each channel's, stereo, interleaved
    float mainMix[2 * kMaxFrameLength];                        // stereo, interleaved
    float reverbSend[kMaxFrameLength];
    float delaySend[kMaxFrameLength];
    float voiceBuffers[kVoiceCount][kMaxFrameLength];  // each sounding voice's own signal
    float voiceAmps[kVoiceCount][kMaxFrameLength];     // and its amplitude at each sample
    // The noise oscillators' signals, as many as sound: the rest is never touched.
    float noise[kVoiceCount * kOscPerVoice][kMaxFrameLength];
};

// Member initialisers here would put a player's static engine into the
// binary's data instead of zero-filled memory.
// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): value-initialised by whoever makes it
struct Engine {
    EngineState s;
    Speech speech;  // the speech synthesizer; its texts and settings outlive initEngine
    WorkBuffers buf;
    float channelLines[kChannelCount][2][kChannelLineLength];
    float globalLines[2][kGlobalLineLength];
    CompressorRings compRings[kChannelCount + 1];  // the channels', then the master's
    // Nonzero once a render may have written the lines and rings above:
    // initEngine clears them then. Until a unit first writes them they hold
    // the zeros the Engine starts with, and stay untouched memory, outside
    // the process's resident set.
    int32_t memoryWritten;
    int32_t frameLength;  // of the frame in mainMix
    // Channels whose output reaches the mix (bit c: channel c). A muted
    // channel still runs, so its effect states evolve exactly as when heard.
    uint32_t audibleChannels = 0xFFFF;
    // Seeds of the noise and random generators; set before initEngine.
    SeedSource seeds;
    // The baseline SIMD set even where the processor has a wider one: tests
    // and benchmarks compare the two. Kept by initEngine, like the seeds.
    bool baselineSimd;
    float discard[4 * kMaxFrameLength];  // mix and sends of muted channels
};

// Clears the state, computes the rate constants and initialises every unit.
// patchMapSize bounds patch lookups for images from files.
void initEngine(Engine& e, const uint8_t* patchMap, int32_t sampleRate, uint32_t patchMapSize = kPatchMapSizeUnknown);

// Delivers frameCount frames: interleaved into out1 (out2 null), or split
// left/right into out1/out2, stored or (addFlag) added.
void renderFrames(Engine& e, float* out1, int32_t frameCount, float* out2 = nullptr, int32_t addFlag = 0);

// One EventStream, up to its 0xFD terminator.
void processEvents(Engine& e, const uint8_t* stream);

// Patches, modulation and global parameters.
void setGlobalParams(Engine& e, const uint8_t* globals);
void updateVoiceParams(Engine& e, int voice);
void updateChannelParams(Engine& e, int channel);
// Patch bytes of a program; a program without a complete entry gets the
// silent patch (no voices, every parameter 0).
const uint8_t* findPatch(const EngineState& s, uint32_t program);
// The same lookup in a patch map of patchMapSize bytes.
const uint8_t* findPatch(const uint8_t* patchMap, uint32_t patchMapSize, uint32_t program);

// Float samples to 16-bit: times gain, nearest even, clamped to +-32600.
void convertToPcm16(const float* source, int16_t* destination, uint32_t byteCount, float gain);

}  // namespace playtune
