// One of the engine's 32 sound generators: three oscillators, two filters,
// distortion, two envelopes and two LFOs, added into its channel's buffer.
#pragma once
#include <cstdint>

#include "synth/voice/distortion.h"
#include "synth/voice/dsp.h"
#include "synth/voice/envelope.h"
#include "synth/voice/filter.h"
#include "synth/voice/lfo.h"
#include "synth/voice/oscillator.h"
#include "synth/params/param_table.h"

namespace playtune {

constexpr int kVoiceMaxFrame = kOscMaxRender;  // longest render, samples
constexpr int kVoiceBatchMax = 32;             // voices in one call of the batch steps
constexpr int kOscPerVoice = 3;

struct Voice {
    int32_t note;
    float velocity;   // 0..127, modulation source only
    int32_t gate;     // 1 from note-on until note-off
    float amp;        // per-sample amplitude ramp, never reset after init
    float ampStep;    // added to amp after each sample of this internal frame
    float transpose;  // semitones
    int32_t routing;  // filter routing, low byte: 0 filter 1, 2 parallel, else serial
    float panLeft, panRight;
    float filter1Weight, filter2Weight;
    int32_t phaseReset;
    Oscillator osc[kOscPerVoice];
    SvFilter filter[2];
    Envelope env[2];  // env[0] is the amplitude envelope
    Lfo lfo[2];
    Distortion dist;
    // The parameters of the last voiceSet, when known (nonzero): a unit whose
    // inputs are the same bits again keeps what its set made of them then.
    int32_t lastParamsKnown;
    float lastParams[kVoiceParamCount];
};

void voiceInit(Voice& v, const SeedSource& seeds);
void voiceSet(Voice& v, const float* params, const RateConstants& rate);  // the kVoiceParamCount voice parameters
void voiceNoteOn(Voice& v, int32_t note, int32_t velocity, const RateConstants& rate);
void voiceNoteOff(Voice& v);
void voiceTick(Voice& v);
// A voice's render runs in three steps so that the engine can run the filters
// of several voices side by side; voiceRender chains them for one voice.
// 1. The three oscillators into buf (n samples, n <= kVoiceMaxFrame).
void voiceRenderSources(Voice& v, int n, float* buf, SimdSet simd = SimdSet::kBaseline);
// The same for count <= kVoiceBatchMax voices, each into its own buffer; the
// noise oscillators of all of them run side by side first, into noise (one
// buffer for each noise oscillator among them, at most kOscPerVoice * count).
void voiceRenderSourceBatch(Voice* const* voices, float* const* bufs, int count, int n, float (*noise)[kVoiceMaxFrame],
                            SimdSet simd);
// 2. The filter sections of count voices, each on its own buffer, in place,
// as many side by side as the SIMD set holds; and each voice's amplitude for
// each of the n samples into its amps buffer.
void voiceFilterBatch(Voice* const* voices, float* const* bufs, float* const* amps, int count, int n, SimdSet simd);
// 3. Distortion in place, then the amplitudes of step 2 and pan: adds n stereo
// frames into channelBuffer.
void voiceMix(Voice& v, int n, float* buf, const float* amps, float* channelBuffer, SimdSet simd = SimdSet::kBaseline);
// All three for one voice; buf is scratch of n samples.
void voiceRender(Voice& v, int n, float* channelBuffer, float* buf);

// Modulation sources env1, env2, lfo1, lfo2 (ModSource::kEnv1 .. kLfo2).
float voiceUnitOutput(const Voice& v, int source);
// The amplitude envelope has reached its off state: the voice is finished.
inline bool voiceEnded(const Voice& v) { return v.env[0].state == kEnvOff; }

}  // namespace playtune
