#include "synth/voice/voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "synth/voice/dsp.h"

namespace playtune {

namespace {
constexpr float kInv128 = 1.0f / 128.0f;
constexpr int32_t kRouteSingle = 0;
constexpr int32_t kRouteParallel = 2;
// Where the voice's parameters lie (the parameter table).
constexpr int kPan = voiceParam(VoiceUnit::kOutput, VoiceOutputParam::kPan);
constexpr int kTranspose = voiceParam(VoiceUnit::kOutput, VoiceOutputParam::kTranspose);
constexpr int kOsc1 = voiceParam(VoiceUnit::kOsc1, 0), kOsc2 = voiceParam(VoiceUnit::kOsc2, 0),
              kOsc3 = voiceParam(VoiceUnit::kOsc3, 0);
constexpr int kFlt1 = voiceParam(VoiceUnit::kFlt1, 0), kFlt2 = voiceParam(VoiceUnit::kFlt2, 0);
constexpr int kRouting = voiceParam(VoiceUnit::kRouting, RoutingParam::kRouting);
constexpr int kBalance = voiceParam(VoiceUnit::kRouting, RoutingParam::kBalance);
constexpr int kDist = voiceParam(VoiceUnit::kDist, 0);
constexpr int kEnv1 = voiceParam(VoiceUnit::kEnv1, 0), kEnv2 = voiceParam(VoiceUnit::kEnv2, 0);
constexpr int kLfo1 = voiceParam(VoiceUnit::kLfo1, 0), kLfo2 = voiceParam(VoiceUnit::kLfo2, 0);
constexpr int kPhaseReset = voiceParam(VoiceUnit::kPhase, PhaseResetParam::kReset);
constexpr int kOscParamCount = OscParam::kCount, kFilterParamCount = FilterParam::kCount,
              kDistParamCount = DistParam::kCount, kEnvParamCount = EnvParam::kCount, kLfoParamCount = LfoParam::kCount;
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
        if (!changed(oscParams[i], kOscParamCount) &&
            bitCast<uint32_t>(v.osc[i].basePitch) == bitCast<uint32_t>(basePitch))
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

void voiceRenderSources(Voice& v, int n, float* buf, SimdSet simd) {
    std::memset(buf, 0, sizeof(float) * size_t(n));
    for (Oscillator& o : v.osc) oscRender(o, buf, n, simd);  // order matters: ring and phase modulation
}

void voiceRenderSourceBatch(Voice* const* voices, float* const* bufs, int count, int n, float (*noise)[kVoiceMaxFrame],
                            SimdSet simd) {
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
    if (noiseCount > 0) oscNoiseBatch(noiseOscs, noiseOuts, noiseCount, n, simd);
    // Then each voice's oscillators in order, the noise combined where it stands.
    noiseCount = 0;
    for (int k = 0; k < count; ++k) {
        std::memset(bufs[k], 0, sizeof(float) * size_t(n));
        for (Oscillator& o : voices[k]->osc) {
            if ((o.mode & 7) == kOscNoise) oscCombine(o, noise[noiseCount++], bufs[k], n);
            else oscRender(o, bufs[k], n, simd);
        }
    }
}

namespace {

// A filter's recursion is a long chain of dependent operations: one register
// of voices alone waits on that chain's latency most of the time. The filter
// section therefore runs the B registers of W voices that a group fills side
// by side in one sample loop, each register's chains independent of the
// others'. The voices come sorted, those that use filter 2 first, so that
// only the leading registers run filter 2. With one such register among at
// most two (AVX2) or alone (the baseline, whose two-operand instructions
// need more registers), both filters share a loop; otherwise filter 1 runs
// for every register first and filter 2 for the leading ones after it, each
// loop with few enough chains that their states stay in the sixteen
// registers. Each register count and loop is a copy of the code, which the
// Windows players' size limit keeps few. The choices are measured
// (bench_filter_distortion).
template <int W, int B>
struct FilterGroup {
    static constexpr int kSharedLoopRegisters = W == kAvx2Width ? 2 : 1;
    using L = Simd<W>;
    using F = typename L::F;
    using M = typename L::M;
    // Sample i of register g's lane k at [g][i * W + k]: sources in, results
    // out.
    float lanes[B][kVoiceMaxFrame * W];
    // The amplitudes on their way out, then filter 1's output where filter 2
    // takes it in a loop of its own.
    float aux[B][kVoiceMaxFrame * W];

    // Filter 2 of one register, its settings and routing.
    struct Second {
        FilterSimd<W> filter;
        M parallel{}, serial{};
        F weight1{}, weight2{};

        void load(int lane, const Voice& v) {
            const int32_t route = v.routing & 0xFF;
            filter.load(lane, v.filter[1]);
            L::setMask(parallel, lane, route == kRouteParallel);
            L::setMask(serial, lane, route != kRouteParallel && route != kRouteSingle);
            L::set(weight1, lane, v.filter1Weight);
            L::set(weight2, lane, v.filter2Weight);
        }
        // Filter 2 takes the sources beside filter 1 (parallel) or its output
        // (serial); lanes with filter 1 alone keep its output.
        [[gnu::always_inline]] F render(F x, F y1) {
            const F y2 = filter.render(pick(parallel, x, y1));
            return pick(parallel, y1 * weight1 + y2 * weight2, pick(serial, y2, y1));
        }
        // Voices with filter 1 alone never store filter 2's state.
        void store(int lane, Voice& v) const {
            if ((v.routing & 0xFF) != kRouteSingle) filter.store(lane, v.filter[1]);
        }
    };

    // The amplitude ramps, a chain of additions for each register: the
    // sample takes amp before the step.
    void ramps(Voice* const* voices, int count, float* const* laneAmps, int n) {
        if (n <= 0) return;  // nothing to ramp, and nothing in aux to hand on
        F amp[B]{}, ampStep[B]{};
        for (int k = 0; k < count; ++k) {
            L::set(amp[k / W], k % W, voices[k]->amp);
            L::set(ampStep[k / W], k % W, voices[k]->ampStep);
        }
        for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
            for (int g = 0; g < B; ++g) {
                storeSimd<W>(aux[g] + i * W, amp[g]);
                amp[g] = amp[g] + ampStep[g];
            }
        }
        for (int g = 0; g < B; ++g) simdToBuffers<W>(aux[g], laneAmps + g * W, n);
        for (int k = 0; k < count; ++k) voices[k]->amp = L::get(amp[k / W], k % W);
    }

    // Filter 1 of every register, the first S of them followed by filter 2
    // in the same loop: in place.
    template <int S>
    void bothFilters(Voice* const* voices, int count, int n) {
        FilterSimd<W> first[B];
        Second second[std::max(S, 1)];
        for (int k = 0; k < count; ++k) {
            first[k / W].load(k % W, voices[k]->filter[0]);
            if (k / W < S) second[k / W].load(k % W, *voices[k]);
        }
        for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
            for (int g = 0; g < B; ++g) {
                const F x = loadSimd<W>(lanes[g] + i * W);
                const F y1 = first[g].render(x);
                storeSimd<W>(lanes[g] + i * W, g < S ? second[g].render(x, y1) : y1);
            }
        }
        for (int k = 0; k < count; ++k) {
            first[k / W].store(k % W, voices[k]->filter[0]);
            if (k / W < S) second[k / W].store(k % W, *voices[k]);
        }
    }

    // Filter 1 of every register: into aux for the first `withSecond`
    // registers, which filter 2 takes next, in place for the others.
    void firstFilters(Voice* const* voices, int count, int withSecond, int n) {
        FilterSimd<W> first[B];
        for (int k = 0; k < count; ++k) first[k / W].load(k % W, voices[k]->filter[0]);
        float* out[B];
        for (int g = 0; g < B; ++g) out[g] = g < withSecond ? aux[g] : lanes[g];
        for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
            for (int g = 0; g < B; ++g) storeSimd<W>(out[g] + i * W, first[g].render(loadSimd<W>(lanes[g] + i * W)));
        }
        for (int k = 0; k < count; ++k) first[k / W].store(k % W, voices[k]->filter[0]);
    }

    // Filter 2 of the first S registers, from the sources and filter 1's output in aux.
    template <int S>
    void secondFilters(Voice* const* voices, int count, int n) {
        Second second[S];
        const int voicesIn = count < S * W ? count : S * W;
        for (int k = 0; k < voicesIn; ++k) second[k / W].load(k % W, *voices[k]);
        for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
            for (int g = 0; g < S; ++g) {
                const F x = loadSimd<W>(lanes[g] + i * W), y1 = loadSimd<W>(aux[g] + i * W);
                storeSimd<W>(lanes[g] + i * W, second[g].render(x, y1));
            }
        }
        for (int k = 0; k < voicesIn; ++k) second[k / W].store(k % W, *voices[k]);
    }

    // The loop for S registers with filter 2, 2 <= S <= B, S a power of two
    // (B is one): the loops come in halving sizes only. A register without
    // filter 2 among them passes filter 1's output on, as a lane without it
    // does. A loop of one register would be one more copy: its chains are
    // few, so it waits on their latency, and a second rides along at little
    // cost.
    static constexpr int kSecondMin = 2;
    template <int S = B>
    void secondFiltersFor(int withSecond, Voice* const* voices, int count, int n) {
        if constexpr (S / 2 >= kSecondMin)
            if (withSecond <= S / 2) return secondFiltersFor<S / 2>(withSecond, voices, count, n);
        secondFilters<S>(voices, count, n);
    }
    // The size of the loop that takes withSecond registers.
    static int secondFiltersSize(int withSecond) {
        int size = B;
        while (size / 2 >= kSecondMin && withSecond <= size / 2) size /= 2;
        return size;
    }

    // count voices in B registers, those that use filter 2 (withSecond of them) first.
    void run(Voice* const* voices, float* const* bufs, float* const* amps, int count, int withSecond, int n) {
        // Lanes without a voice filter silence into a spare buffer.
        float spare[kVoiceMaxFrame];
        float* laneBufs[B * W];
        float* laneAmps[B * W];
        for (int k = 0; k < B * W; ++k) {
            laneBufs[k] = k < count ? bufs[k] : spare;
            laneAmps[k] = k < count ? amps[k] : spare;
        }
        if (count < B * W) std::memset(spare, 0, sizeof(float) * size_t(n));
        ramps(voices, count, laneAmps, n);
        for (int g = 0; g < B; ++g) buffersToSimd<W>(laneBufs + g * W, lanes[g], n);
        const int registersWithSecond = (withSecond + W - 1) / W;
        if (registersWithSecond == 0) {
            bothFilters<0>(voices, count, n);
        } else if (registersWithSecond == 1 && B <= kSharedLoopRegisters) {
            bothFilters<1>(voices, count, n);
        } else if constexpr (B > 1) {  // one register never gets here
            // Filter 1 hands its output on through aux to every register the second loop takes.
            firstFilters(voices, count, secondFiltersSize(registersWithSecond), n);
            secondFiltersFor(registersWithSecond, voices, count, n);
        }
        for (int g = 0; g < B; ++g) simdToBuffers<W>(lanes[g], laneBufs + g * W, n);
    }
};

// count voices, those that use filter 2 (withSecond of them) first, in as
// few registers as they need, at most B, in halving sizes (B a power of two).
template <int W, int B>
void voiceFilterGroup(Voice* const* voices, float* const* bufs, float* const* amps, int count, int withSecond, int n) {
    static_assert((B & (B - 1)) == 0, "register counts halve");
    if constexpr (B > 1) {
        if (count <= (B / 2) * W) return voiceFilterGroup<W, B / 2>(voices, bufs, amps, count, withSecond, n);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): each sample of the buffers is written before it is read
    FilterGroup<W, B> group;
    group.run(voices, bufs, amps, count, withSecond, n);
}

// Groups of at most B registers of W lanes, one after another.
template <int W, int B>
void voiceFilterGroups(Voice* const* voices, float* const* bufs, float* const* amps, int count, int withSecond, int n) {
    for (int k = 0; k < count; k += B * W) {
        const int size = count - k < B * W ? count - k : B * W;
        const int second = withSecond - k < 0 ? 0 : withSecond - k;
        voiceFilterGroup<W, B>(voices + k, bufs + k, amps + k, size, second < size ? second : size, n);
    }
}

// Registers side by side: four of AVX2 take every voice at once; the
// baseline takes two, to keep its stack small where stacks are small (one
// where the code must be small).
template <int W>
constexpr int kVoiceRegisters = W == kAvx2Width ? 4 : (kSmallCode ? 1 : 2);

}  // namespace

void voiceFilterBatch(Voice* const* voices, float* const* bufs, float* const* amps, int count, int n, SimdSet simd) {
    // Those that use filter 2 first; the order across voices changes no bit.
    Voice* sorted[kVoiceBatchMax];
    float* sortedBufs[kVoiceBatchMax];
    float* sortedAmps[kVoiceBatchMax];
    int placed = 0, withSecond = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < count; ++k) {
            const bool usesSecond = (voices[k]->routing & 0xFF) != kRouteSingle;
            if (usesSecond != (pass == 0)) continue;
            sorted[placed] = voices[k];
            sortedBufs[placed] = bufs[k];
            sortedAmps[placed] = amps[k];
            ++placed;
            withSecond += usesSecond;
        }
    withSimd(simd, [&]<int W> {
        voiceFilterGroups<W, kVoiceRegisters<W>>(sorted, sortedBufs, sortedAmps, count, withSecond, n);
    });
}

namespace {

// The amplitudes and pan of one voice, added into a stereo buffer: W frames
// at a time, the frames left over one by one. Each product goes in twice,
// side by side, so the products lie as the buffer does: it is read and
// written as it lies rather than split into its sides and joined again.
template <int W>
void mixInto(const float* buf, const float* amps, float panLeft, float panRight, float* stereo, int n) {
    using F = SimdF<W>;
    F pan, samePan;  // left, right, left, right ... in either half
    zipSimd<W>(Simd<W>::splat(panLeft), Simd<W>::splat(panRight), pan, samePan);
    int i = 0;
    for (; i + W <= n; i += W) {
        const F s = loadSimd<W>(buf + i) * loadSimd<W>(amps + i);
        F low, high;
        zipSimd<W>(s, s, low, high);
        storeSimd<W>(stereo + 2 * i, loadSimd<W>(stereo + 2 * i) + low * pan);
        storeSimd<W>(stereo + 2 * i + W, loadSimd<W>(stereo + 2 * i + W) + high * pan);
    }
    for (; i < n; ++i) {
        const float s = buf[i] * amps[i];
        stereo[2 * i] += s * panLeft;
        stereo[2 * i + 1] += s * panRight;
    }
}

}  // namespace

void voiceMix(Voice& v, int n, float* buf, const float* amps, float* channelBuffer, SimdSet simd) {
    distRenderMono(v.dist, buf, buf, n, simd);
    withSimd<SimdCopy::kFullCodeOnly>(simd,
                                      [&]<int W> { mixInto<W>(buf, amps, v.panLeft, v.panRight, channelBuffer, n); });
}

float voiceUnitOutput(const Voice& v, int source) {
    switch (source) {
        case ModSource::kEnv1: return v.env[0].output;
        case ModSource::kEnv2: return v.env[1].output;
        case ModSource::kLfo1: return v.lfo[0].output;
        default: return v.lfo[1].output;
    }
}

}  // namespace playtune
