/*
 * Builds the coefficients of a seven-resonator formant synthesizer from phoneme frames and renders
 * it. speechSetSampleRate stores the scales that setResonator reads, so it must run before
 * speechSetupOutput, speechReset or setSpeechFrame. setSpeechFrame blends two frames into one
 * coefficient set. speechRender ramps the state's current set toward its target over one block and
 * keeps the filter and noise state in sp.state between blocks.
 */
#include "synth/speech/formant.h"

#include <cmath>
#include <limits>

#include "synth/voice/dsp.h"

namespace playtune {

namespace {

// Where each frame resonator takes its settings: column or fixed value.
struct ResonatorSource {
    int freqCol;  // -1: fixed frequency
    float freq;
    int bwCol;  // -1: fixed bandwidth
    float bw;
    int ampCol;
};

// R0 has a fixed 100 Hz bandwidth, R4 to R6 fix both frequency and bandwidth, and R5 and R6 share
// one amplitude column.
constexpr ResonatorSource kResonatorSources[kSpeechResonators] = {
    {kColFL, 0.0f, -1, 100.0f, kColAL},    // R0, low
    {kColF1, 0.0f, kColB1, 0.0f, kColA1},  // R1
    {kColF2, 0.0f, kColB2, 0.0f, kColA2},  // R2
    {kColF3, 0.0f, kColB3, 0.0f, kColA3},  // R3
    {-1, 3200.0f, -1, 200.0f, kColA4},     // R4
    {-1, 4000.0f, -1, 500.0f, kColA56},    // R5
    {-1, 6000.0f, -1, 800.0f, kColA56},    // R6
};

constexpr int kSourceGainCols[4] = {kColAV, kColAH, kColAF, kColAB};

// Each stage's tracker closes 0.012 of its gap per sample, a time constant of about 83 samples.
constexpr float kDcCoef = 0.012f;  // both output high-pass stages
constexpr float kOutputFreq = 12000.0f, kOutputBandwidth = 4000.0f, kOutputGain = 2.0f;

}  // namespace

// At 44100 Hz the angle scale 2π/sr is about 1.4248e-4 and the bandwidth scale -π/sr is about
// -7.124e-5.
void speechSetSampleRate(Speech& sp, int32_t sampleRate) {
    // Extended precision, as the scales were first derived; each stored once.
    const uint32_t sr = uint32_t(sampleRate);
    const long double twoPi = 8.0L * std::atan(1.0L);
    const long double q = twoPi / (long double)sr;
    sp.sampleRate = sr;
    sp.angleScale = float(q);
    sp.bandwidthScale = float(q * -0.5L);
}

// The triplet holds gain·(1 - b - c), then b, then c, where r = exp(-π·bw/sr), b = 2r·cos(2π·f/sr)
// and c = -r². At 44100 Hz a 100 Hz bandwidth gives r ≈ 0.9929 and c ≈ -0.9859.
void setResonator(const Speech& sp, float* triplet, float f, float bw, float gain) {
    const double r = std::exp(double(sp.bandwidthScale) * double(bw));  // product exact in double
    const float c = -mulRound(r, r);
    const float theta = sp.angleScale * f;
    const float b = mulRound(2.0 * r, std::cos(double(theta)));
    triplet[0] = ((1.0f - b) - c) * gain;
    triplet[1] = b;
    triplet[2] = c;
}

// The amplitude is interpolated linearly by t, and (v - 70) / 6 is passed to pow2, so v = 76 gives
// an argument of 1.
float formantGain(float from, float to, float t) {
    const float v = from + (to - from) * t;
    return pow2(mulRound(v - 70.0f, 1.0 / 6.0));
}

namespace {

// Starting from 0, the feedback of 0.75 keeps lowPass within ±4. The 0.25 factor brings both that
// bound and the zero-frequency gain of 4 back to 1.
inline float noiseStep(uint32_t& seed, float& lowPass) {
    seed = nextRandom(seed);
    const float u = unitFractionTwo(seed) - 3.0f;  // uniform in [-1, 1)
    lowPass = u + 0.75f * lowPass;
    return 0.25f * lowPass;
}

}  // namespace

float speechNoise(SpeechState& s) { return noiseStep(s.noiseSeed, s.noiseState); }

// Frequency and bandwidth run from frame x at t = 0 to frame y at t = 1, and triplet k lands at
// dest.v[3k].
void setSpeechFrame(const Speech& sp, const PhonemeFrame& x, const PhonemeFrame& y, float t, SpeechParams& dest) {
    for (int k = 0; k < kSpeechResonators; ++k) {
        const ResonatorSource& src = kResonatorSources[k];
        const float bwX = src.bwCol < 0 ? src.bw : x.v[src.bwCol];
        const float bwY = src.bwCol < 0 ? src.bw : y.v[src.bwCol];
        const float fX = src.freqCol < 0 ? src.freq : x.v[src.freqCol];
        const float fY = src.freqCol < 0 ? src.freq : y.v[src.freqCol];
        const float bw = bwX + (bwY - bwX) * t;
        const float f = fX + (fY - fX) * t;
        const float g = formantGain(x.v[src.ampCol], y.v[src.ampCol], t);
        setResonator(sp, &dest.v[3 * k], sp.formantScale * f, bw, g);
    }
    for (int i = 0; i < 4; ++i)
        dest.v[kVoicingGain + i] = formantGain(x.v[kSourceGainCols[i]], y.v[kSourceGainCols[i]], t);
}

// Works on local copies of the state and stores them back after the loop. The early return for n
// <= 0 comes before invN would divide by zero.
void speechRender(Speech& sp, float* buffer, int32_t n) {
    if (n <= 0) return;
    SpeechState& s = sp.state;
    float* cur = s.current.v;
    const float* tgt = s.target.v;

    float inc[kSpeechParamCount];
    const float invN = 1.0f / float(n);
    for (int j = 0; j < kSpeechParamCount; ++j) inc[j] = (tgt[j] - cur[j]) * invN;

    float p[kSpeechParamCount];
    for (int j = 0; j < kSpeechParamCount; ++j) p[j] = cur[j];
    Resonator res[kSpeechResonators];
    for (int k = 0; k < kSpeechResonators; ++k) res[k] = s.res[k];
    Resonator outRes = s.outRes;
    const float* outTriplet = sp.outputTriplet;
    float prevE = s.prevExcitation, dc1 = s.dc1, dc2 = s.dc2;
    uint32_t seed = s.noiseSeed;
    float noise = s.noiseState;

    for (int32_t i = 0; i < n; ++i) {
        for (int j = 0; j < kSpeechParamCount; ++j) p[j] = p[j] + inc[j];
        // Only the left sample of each interleaved pair is read, as the voiced source.
        const float in = buffer[2 * i];
        const float e = noiseStep(seed, noise) * p[kAspirationGain] + in * p[kVoicingGain];
        const float r0 = resonate(res[0], &p[0], e);
        const float r1 = resonate(res[1], &p[3], e);
        // R2 to R6 take the first difference of the excitation plus frication noise. Each sample
        // draws the aspiration noise first.
        const float x = (noiseStep(seed, noise) * p[kFricationGain] + e) - prevE;
        prevE = e;
        // Alternating signs: r6 - r5 + r4 - r3 + r2 - r1 - r0.
        float sum = r0 + r1;
        for (int k = 2; k < kSpeechResonators; ++k) sum = resonate(res[k], &p[3 * k], x) - sum;
        const float w = x * p[kBypassGain] - sum;
        const float d1 = w - dc1;
        dc1 = dc1 + kDcCoef * d1;
        const float d2 = d1 - dc2;
        dc2 = dc2 + kDcCoef * d2;
        const float out = resonate(outRes, outTriplet, d2) - d2;
        buffer[2 * i] = out;
        buffer[2 * i + 1] = out;
    }

    for (int j = 0; j < kSpeechParamCount; ++j) cur[j] = p[j];
    for (int k = 0; k < kSpeechResonators; ++k) s.res[k] = res[k];
    s.outRes = outRes;
    s.prevExcitation = prevE;
    s.noiseSeed = seed;
    s.noiseState = noise;
    s.dc1 = dc1;
    s.dc2 = dc2;
}

// Target is set equal to current, so the first render ramps nothing. The output triplet lives in
// sp and survives the reset.
void speechReset(Speech& sp) {
    static const char kEmptyText[] = "";
    SpeechState& s = sp.state;
    s = SpeechState{};
    // No text until the caller picks one; the empty text keeps speechTick safe.
    s.textStart = s.textPos = kEmptyText;
    const PhonemeFrame& pause = kPhonemeFrames[kPauseFrame];
    setSpeechFrame(sp, pause, pause, 0.0f, s.current);
    s.target = s.current;
    s.prevFrame = s.curFrame = kPauseFrame;
    s.frameSlot = 4;  // past any row list: the next tick reads the text
}

// Like every setResonator call, this needs the sample-rate scales to be set first.
void speechSetupOutput(Speech& sp) {
    sp.state.prevExcitation = 0.0f;
    setResonator(sp, sp.outputTriplet, kOutputFreq, kOutputBandwidth, kOutputGain);
}

}  // namespace playtune
