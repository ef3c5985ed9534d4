#include "synth/voice/voice.h"

#include <cmath>
#include <cstring>

#include "synth/voice/dsp.h"

namespace playtune {

namespace {
constexpr float kInv128 = 1.0f / 128.0f;
constexpr int32_t kRouteSingle = 0;
constexpr int32_t kRouteParallel = 2;
// Voice parameter indices.
enum {
    kPan = 0,
    kTranspose = 1,
    kOsc1 = 2,
    kOsc2 = 8,
    kOsc3 = 14,
    kFlt1 = 20,
    kFlt2 = 23,
    kRouting = 26,
    kBalance = 27,
    kDist = 28,
    kEnv1 = 32,
    kEnv2 = 38,
    kLfo1 = 44,
    kLfo2 = 51,
    kPhaseReset = 58,
};
constexpr int kOscParamCount = 6, kFilterParamCount = 3, kDistParamCount = 4, kEnvParamCount = 6, kLfoParamCount = 7;
}  // namespace

void voiceInit(Voice& v, const SeedSource& seeds) {
    for (Oscillator& o : v.osc) oscInit(o, drawSeed(seeds));
    for (Envelope& e : v.env) envInit(e);
    for (SvFilter& f : v.filter) filterInit(f);
    for (Lfo& l : v.lfo) lfoInit(l, drawSeed(seeds));
    distInit(v.dist);
    v.lastParamsKnown = 0;
}

void voiceSet(Voice& v, const float* p, const RateConstants& rate) {
    v.transpose = p[kTranspose] - 64.0f;
    const float basePitch = float(v.note) + v.transpose;
    v.routing = roundToInt(p[kRouting]);
    v.phaseReset = roundToInt(p[kPhaseReset]);
    // Raw patch bytes above 128 would take the square root of a negative
    // number and put a NaN into the whole mix: they pan fully right instead.
    float a = p[kPan] * kInv128;
    if (a > 1.0f) a = 1.0f;
    v.panLeft = std::sqrt(1.0f - a);
    v.panRight = std::sqrt(a);
    const float t = p[kBalance] - 64.0f;
    const float b = t * 0.015625f;
    if (roundToInt(t) >= 0) {
        v.filter1Weight = 1.0f - b;
        v.filter2Weight = 1.0f;
    } else {
        v.filter1Weight = 1.0f;
        v.filter2Weight = 1.0f + b;
    }
    // Each unit's set is a function of its parameters alone (and, for the
    // oscillators, of the base pitch, which a note-on also applies at once):
    // parameters that are the same bits as last time would make the same
    // floats, so that set is skipped. Most parameters hold still between
    // frames; the exponentials behind them are the costly part.
    const bool known = v.lastParamsKnown != 0;
    auto changed = [&](int first, int count) {
        return !known || std::memcmp(p + first, v.lastParams + first, sizeof(float) * size_t(count)) != 0;
    };
    const int oscParams[3] = {kOsc1, kOsc2, kOsc3};
    for (int i = 0; i < 3; ++i) {
        if (!changed(oscParams[i], kOscParamCount) && bitCast<uint32_t>(v.osc[i].basePitch) == bitCast<uint32_t>(basePitch))
            continue;
        v.osc[i].basePitch = basePitch;
        oscSet(v.osc[i], p + oscParams[i], rate);  // ends with the pitch update
    }
    if (changed(kEnv1, kEnvParamCount)) envSet(v.env[0], p + kEnv1);
    if (changed(kEnv2, kEnvParamCount)) envSet(v.env[1], p + kEnv2);
    if (changed(kFlt1, kFilterParamCount)) filterSet(v.filter[0], p[kFlt1], p[kFlt1 + 1], p[kFlt1 + 2], rate);
    if (changed(kFlt2, kFilterParamCount)) filterSet(v.filter[1], p[kFlt2], p[kFlt2 + 1], p[kFlt2 + 2], rate);
    if (changed(kLfo1, kLfoParamCount))
        lfoSet(v.lfo[0], p[kLfo1], p[kLfo1 + 1], p[kLfo1 + 2], p[kLfo1 + 3], p[kLfo1 + 4], p[kLfo1 + 5], p[kLfo1 + 6]);
    if (changed(kLfo2, kLfoParamCount))
        lfoSet(v.lfo[1], p[kLfo2], p[kLfo2 + 1], p[kLfo2 + 2], p[kLfo2 + 3], p[kLfo2 + 4], p[kLfo2 + 5], p[kLfo2 + 6]);
    if (changed(kDist, kDistParamCount)) distSet(v.dist, p[kDist], p[kDist + 1], p[kDist + 2], p[kDist + 3], rate);
    std::memcpy(v.lastParams, p, sizeof v.lastParams);
    v.lastParamsKnown = 1;
}

void voiceNoteOn(Voice& v, int32_t note, int32_t velocity, const RateConstants& rate) {
    v.note = note;
    v.velocity = float(velocity);
    const float basePitch = float(note) + v.transpose;
    v.gate = 1;
    envNoteOn(v.env[0]);  // levels carry on: a sounding voice attacks from where it is
    envNoteOn(v.env[1]);
    for (Oscillator& o : v.osc) {
        o.basePitch = basePitch;
        if (v.phaseReset != 0) o.phase = 0;
        oscUpdatePitch(o, rate);
    }
    lfoNoteOn(v.lfo[0]);
    lfoNoteOn(v.lfo[1]);
}

void voiceNoteOff(Voice& v) { v.gate = 0; }

void voiceTick(Voice& v) {
    envTick(v.env[0], v.gate);
    envTick(v.env[1], v.gate);
    lfoTick(v.lfo[0]);
    lfoTick(v.lfo[1]);
    // Divisor 128 whatever the frame length: at 44100 Hz the ramp lands on the
    // envelope value exactly at the end of the internal frame.
    v.ampStep = (v.env[0].output * kInv128 - v.amp) * kInv128;
}

void voiceRenderSources(Voice& v, int n, float* buf, LaneSet lanes) {
    std::memset(buf, 0, sizeof(float) * size_t(n));
    for (Oscillator& o : v.osc) oscRender(o, buf, n, lanes);  // order matters: ring and phase modulation
}

void voiceRenderSourceBatches(Voice* const* voices, float* const* bufs, int count, int n,
                              float (*noise)[kVoiceMaxFrame], LaneSet lanes) {
    // Every noise oscillator's signal first, several side by side: each has
    // its own generator and filter, and takes nothing from the buffer.
    Oscillator* noiseOscs[kOscPerVoice * kVoiceBatchMax];
    float* noiseOuts[kOscPerVoice * kVoiceBatchMax];
    int noiseCount = 0;
    for (int k = 0; k < count; ++k)
        for (Oscillator& o : voices[k]->osc)
            if ((o.mode & 7) == kOscNoise) {
                noiseOscs[noiseCount] = &o;
                noiseOuts[noiseCount] = noise[noiseCount];
                ++noiseCount;
            }
    if (noiseCount > 0) oscNoiseBatches(noiseOscs, noiseOuts, noiseCount, n, lanes);
    // Then each voice's oscillators in order, the noise combined where it stands.
    noiseCount = 0;
    for (int k = 0; k < count; ++k) {
        std::memset(bufs[k], 0, sizeof(float) * size_t(n));
        for (Oscillator& o : voices[k]->osc) {
            if ((o.mode & 7) == kOscNoise) oscCombine(o, noise[noiseCount++], bufs[k], n);
            else oscRender(o, bufs[k], n, lanes);
        }
    }
}

namespace {

// The filter section of count <= W voices, each on its own buffer, in place,
// and beside it each voice's amplitude ramp into its amps buffer: a chain of
// additions per voice, which side by side cost no more than one.
template <int W>
void voiceFilterLanes(Voice* const* voices, float* const* bufs, float* const* amps, int count, int n) {
    using L = Lanes<W>;
    using F = typename L::F;
    FilterLanes<W> first, second;
    typename L::M parallel{}, serial{};
    F weight1{}, weight2{}, amp{}, ampStep{};
    for (int k = 0; k < count; ++k) {
        const Voice& v = *voices[k];
        const int32_t route = v.routing & 0xFF;
        first.load(k, v.filter[0]);
        second.load(k, v.filter[1]);
        L::setMask(parallel, k, route == kRouteParallel);
        L::setMask(serial, k, route != kRouteParallel && route != kRouteSingle);
        L::set(weight1, k, v.filter1Weight);
        L::set(weight2, k, v.filter2Weight);
        L::set(amp, k, v.amp);
        L::set(ampStep, k, v.ampStep);
    }
    // Lanes without a voice filter silence into a spare buffer.
    float spare[kVoiceMaxFrame];
    float* laneBufs[W];
    float* laneAmps[W];
    for (int k = 0; k < W; ++k) {
        laneBufs[k] = k < count ? bufs[k] : spare;
        laneAmps[k] = k < count ? amps[k] : spare;
    }
    if (count < W) std::memset(spare, 0, sizeof(float) * size_t(n));
    float lanes[kVoiceMaxFrame * W], ampLanes[kVoiceMaxFrame * W];
    interleaveLanes<W>(laneBufs, lanes, n);
    for (int i = 0; i < n; ++i) {
        F x;
        std::memcpy(&x, lanes + i * W, sizeof x);
        // Filter 2 takes the sources beside filter 1 (parallel) or its output (serial).
        const F y1 = first.render(x);
        const F y2 = second.render(pick(parallel, x, y1));
        const F y = pick(parallel, y1 * weight1 + y2 * weight2, pick(serial, y2, y1));
        std::memcpy(lanes + i * W, &y, sizeof y);
        std::memcpy(ampLanes + i * W, &amp, sizeof amp);  // the sample takes amp before the step
        amp = amp + ampStep;
    }
    deinterleaveLanes<W>(lanes, laneBufs, n);
    deinterleaveLanes<W>(ampLanes, laneAmps, n);
    for (int k = 0; k < count; ++k) {
        Voice& v = *voices[k];
        v.amp = L::get(amp, k);
        first.store(k, v.filter[0]);
        if ((v.routing & 0xFF) != kRouteSingle) second.store(k, v.filter[1]);
    }
}

#ifdef PLAYTUNE_HAVE_AVX2_LANES
PLAYTUNE_AVX2_LANES void voiceFilterLanesAvx2(Voice* const* voices, float* const* bufs, float* const* amps, int count,
                                              int n) {
    voiceFilterLanes<kVoiceLanesAvx2>(voices, bufs, amps, count, n);
}
#endif

}  // namespace

void voiceFilterBatches(Voice* const* voices, float* const* bufs, float* const* amps, int count, int n,
                        LaneSet lanes) {
#ifdef PLAYTUNE_HAVE_AVX2_LANES
    if (lanes == LaneSet::kAvx2) {
        for (int k = 0; k < count; k += kVoiceLanesAvx2) {
            const int width = count - k < kVoiceLanesAvx2 ? count - k : kVoiceLanesAvx2;
            voiceFilterLanesAvx2(voices + k, bufs + k, amps + k, width, n);
        }
        return;
    }
#endif
    (void)lanes;
    for (int k = 0; k < count; k += kVoiceLanes) {
        const int width = count - k < kVoiceLanes ? count - k : kVoiceLanes;
        voiceFilterLanes<kVoiceLanes>(voices + k, bufs + k, amps + k, width, n);
    }
}

void voiceMix(Voice& v, int n, float* buf, const float* amps, float* channelBuffer, LaneSet lanes) {
    distRenderMono(v.dist, buf, buf, n, lanes);
    for (int i = 0; i < n; ++i) {
        const float s = buf[i] * amps[i];
        channelBuffer[2 * i] += s * v.panLeft;
        channelBuffer[2 * i + 1] += s * v.panRight;
    }
}

void voiceRender(Voice& v, int n, float* channelBuffer, float* buf) {
    voiceRenderSources(v, n, buf);
    Voice* voices[1] = {&v};
    float amps[kVoiceMaxFrame];
    float* ampBuf = amps;
    voiceFilterLanes<1>(voices, &buf, &ampBuf, 1, n);
    voiceMix(v, n, buf, amps, channelBuffer);
}

float voiceUnitOutput(const Voice& v, int source) {
    switch (source) {
        case 8: return v.env[0].output;
        case 9: return v.env[1].output;
        case 10: return v.lfo[0].output;
        default: return v.lfo[1].output;
    }
}

}  // namespace playtune
