// One of the engine's 32 sound generators: three oscillators, two filters,
// distortion, two envelopes and two LFOs, added into its channel's buffer.
#pragma once
#include <cstdint>

namespace playtune {

struct Voice {
    int32_t note;
    float velocity;      // 0..127, modulation source only
    int32_t gate;        // 1 from note-on until note-off
    float amp;           // per-sample amplitude ramp, never reset after init
    float ampStep;       // added to amp after each sample of this internal frame
    float transpose;     // semitones
    int32_t routing;     // filter routing, low byte: 0 filter 1, 2 parallel, else serial
    float panLeft, panRight;
    float filter1Weight, filter2Weight;
    int32_t phaseReset;
    float envOutput[2];  // until the units land
    int32_t envState;
};

void voiceInit(Voice& v);
void voiceSet(Voice& v, const float* params);  // the 59 voice parameters
void voiceNoteOn(Voice& v, int32_t note, int32_t velocity);
void voiceNoteOff(Voice& v);
void voiceTick(Voice& v);
// Adds n stereo frames into channelBuffer; voiceBuffer and parallelBuffer are scratch.
void voiceRender(Voice& v, int n, float* channelBuffer, float* voiceBuffer, float* parallelBuffer);

// Modulation sources 8..11: envelope 1, envelope 2, LFO 1, LFO 2 outputs.
float voiceUnitOutput(const Voice& v, int source);
// Envelope 1 has reached its off state.
bool voiceEnded(const Voice& v);

}  // namespace playtune
