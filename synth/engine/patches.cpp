// Patches, the modulation matrix and the global parameters.
#include <cstring>

#include "synth/engine/bytes.h"
#include "synth/engine/engine.h"
#include "synth/voice/dsp.h"

namespace playtune {

namespace {

// The patch's bytes are laid out in the parameter table: the parameters,
// maxPolyphony, modCount, then the modulation entries.
constexpr int kFirstIgnoredDest = kPatchParamCount;

// Stands in for a program that has no complete entry in the patch map:
// polyphony 0 (its notes are ignored), every parameter 0, no modulation.
constexpr uint8_t kSilentPatch[kPatchHeaderBytes] = {};

// Modulation results are judged by bit pattern: any set sign bit (-0.0
// included) gives 0, anything above 128.0 (infinity, NaN) gives 128.
float clampParam(float r) {
    const uint32_t bits = bitCast<uint32_t>(r);
    if (bits & 0x80000000u) return 0.0f;
    if (bits > bitCast<uint32_t>(128.0f)) return 128.0f;
    return r;
}

float modFactor(uint8_t amount) { return ((float(amount) - 64.0f) * 0.0078125f) * 2.0f; }

}  // namespace

const uint8_t* findPatch(const uint8_t* patchMap, uint32_t patchMapSize, uint32_t program) {
    if (patchMapSize == kPatchMapSizeUnknown) return patchMap + readWord(patchMap + 4 * program);
    const uint64_t size = patchMapSize;
    if (4ull * program + 4 > size) return kSilentPatch;
    const uint32_t offset = readWord(patchMap + 4 * program);
    if (uint64_t(offset) + kPatchHeaderBytes > size) return kSilentPatch;
    const uint8_t* patch = patchMap + offset;
    if (uint64_t(offset) + kPatchHeaderBytes + uint64_t(kModEntryBytes) * patch[kModCountByte] > size)
        return kSilentPatch;
    return patch;
}

const uint8_t* findPatch(const EngineState& s, uint32_t program) {
    return findPatch(s.patchMap, s.patchMapSize, program);
}

void updateVoiceParams(Engine& e, int voice) {
    EngineState& s = e.s;
    const int32_t c = s.voiceChannel[voice];
    if (c < 0) return;
    const uint8_t* patch = findPatch(s, s.controls[c].program);
    float* p = s.voiceParams[voice];
    const Voice& v = s.voices[voice];
    for (int i = 0; i < kVoiceParamCount; ++i) p[i] = float(patch[i]);
    const uint8_t* mod = patch + kPatchHeaderBytes;
    for (int m = 0; m < patch[kModCountByte]; ++m, mod += kModEntryBytes) {
        const uint8_t source = mod[0], dest = mod[2];
        if (dest >= kFirstChannelParam) continue;
        float value;
        if (source == ModSource::kVelocity) value = v.velocity;
        else if (source <= ModSource::kCtl7) value = float(s.controls[c].controller[source - ModSource::kCtl1]);
        else if (source <= ModSource::kLfo2) value = voiceUnitOutput(v, source);
        else value = (float(v.note) - 48.0f) * 2.0f;  // the key, from every source byte above
        p[dest] = clampParam(p[dest] + value * modFactor(mod[1]));
    }
    voiceSet(s.voices[voice], p, s.rate);
}

void updateChannelParams(Engine& e, int channel) {
    EngineState& s = e.s;
    const uint8_t* patch = findPatch(s, s.controls[channel].program);
    float* p = s.channelParams[channel];
    for (int j = 0; j < kChannelParamCount; ++j) p[j] = float(patch[kFirstChannelParam + j]);
    const uint8_t* mod = patch + kPatchHeaderBytes;
    for (int m = 0; m < patch[kModCountByte]; ++m, mod += kModEntryBytes) {
        const uint8_t source = mod[0], dest = mod[2];
        if (dest < kFirstChannelParam || dest >= kFirstIgnoredDest) continue;
        if (source > ModSource::kCtl7) continue;
        // Velocity belongs to voices; a channel reads its reverb-send gain in that place.
        const float value = source == ModSource::kVelocity
                                ? s.channels[channel].reverbSendGain
                                : float(s.controls[channel].controller[source - ModSource::kCtl1]);
        float& r = p[dest - kFirstChannelParam];
        r = clampParam(r + value * modFactor(mod[1]));
    }
    setChannelEffects(s.channels[channel], p, s.rate);
}

void setGlobalParams(Engine& e, const uint8_t* globals) { globalBusSet(e.s.bus, globals, e.s.rate); }

}  // namespace playtune
