// Formant speech synthesis on channel 15: the channel's own signal is the
// glottal source, two noise draws add aspiration and frication, seven
// parallel resonators shape it, then two DC blockers and a fixed 12 kHz
// output resonator. Parameters glide per sample towards the target set that
// the text interpreter (speech_text.h) writes once per internal frame.
#pragma once
#include <cstdint>

#include "synth/speech/phonemes.h"

namespace playtune {

constexpr int kSpeechParamCount = 25;
constexpr int kSpeechResonators = 7;
constexpr int kSpeechTextCount = 64;  // texts the synthesizer takes from the player's table

// Indices into SpeechParams after the seven (a, b, c) triplets.
enum SpeechGain : int {
    kVoicingGain = 21,
    kAspirationGain = 22,
    kFricationGain = 23,
    kBypassGain = 24,
};

// Triplet k (a, b, c) of resonator Rk at v[3k], v[3k + 1], v[3k + 2];
// then the four source gains.
struct SpeechParams {
    float v[kSpeechParamCount];
};

// Last two outputs of a resonator. Its coefficients are the triplet of the
// same index in the current set (or the output triplet): an index rather
// than a pointer, so that the whole record can be copied.
struct Resonator {
    float y1, y2;
};

// Everything speechReset clears.
struct SpeechState {
    SpeechParams current;  // in use, ramped every sample
    SpeechParams target;   // reached at the end of the next render; set by speechTick
    Resonator res[kSpeechResonators];
    float prevExcitation;
    uint32_t noiseSeed;
    float noiseState;  // one-pole low-pass of the noise
    // Text interpreter.
    int32_t stepLeft;    // internal frames left in the current speech step
    int32_t frameSlot;   // 0..3 in the phoneme's row list (4 after a reset)
    int32_t frameTicks;  // speech steps left in the frame after the current one
    int32_t phoneme;     // 0..51
    int32_t durationMult;
    float invFrameLen;  // 1 / (frame length in steps * speed)
    const char* textStart;
    const char* textPos;
    int32_t prevFrame, curFrame;  // frame rows
    uint32_t waitNoteOn;          // set by "!", cleared by speechNoteOn
    uint32_t waitNoteOff;         // set by "_", cleared by speechNoteOff
    float dc1, dc2;               // output high-pass stages
    Resonator outRes;
};

// The whole speech synthesizer. Zero-initialise it once at program start;
// only `state` is cleared by speechReset, the rest outlives every reset
// (and must outlive the engine's own clearing in initEngine).
struct Speech {
    SpeechState state;
    int32_t speechSpeed;                  // internal frames per speech step
    float formantScale;                   // on the seven frame resonators' frequencies
    const char* texts[kSpeechTextCount];  // nullptr: the empty text
    uint32_t sampleRate;
    float angleScale;      // 2 pi / sample rate
    float bandwidthScale;  // -pi / sample rate
    float outputTriplet[3];
};

void speechSetSampleRate(Speech& sp, int32_t sampleRate);

// Resonator coefficients for frequency f and bandwidth bw (Hz) with gain
// `gain` at 0 Hz, into triplet[0..2] = a, b, c.
void setResonator(const Speech& sp, float* triplet, float f, float bw, float gain);

inline float resonate(Resonator& r, const float* triplet, float x) {
    float y = (triplet[2] * r.y2 + triplet[1] * r.y1) + triplet[0] * x;
    r.y2 = r.y1;
    r.y1 = y;
    return y;
}

// Logarithmic amplitude (70 = unity, 6 per doubling) interpolated at t.
float formantGain(float from, float to, float t);

// Next value of the low-passed noise; advances the shared generator.
float speechNoise(SpeechState& s);

// dest := the parameter set for rows x and y mixed at t (t = 0 gives x).
void setSpeechFrame(const Speech& sp, const PhonemeFrame& x, const PhonemeFrame& y, float t, SpeechParams& dest);

// Filters n interleaved stereo frames in place: left sample in, output to
// both sides; the current set arrives at the target on the last frame.
void speechRender(Speech& sp, float* buffer, int32_t n);

// Clears the state and parks both parameter sets on the pause frame.
void speechReset(Speech& sp);

// The output stage's coefficients for the current sample rate; clears the
// previous excitation.
void speechSetupOutput(Speech& sp);

}  // namespace playtune
