/*
 * Turns a parameter byte into the physical value shown for it. Each call builds a fresh voice,
 * channel chain or global bus, applies the byte with every other parameter of its section at its
 * table default using the 44100 Hz constants, and reads the unit's fields back. Frequencies come
 * from closed-form corners of the one-pole and state-variable filters. Times come from stepping an
 * envelope tick by tick or from smoother coefficients, and levels become decibels. Both public
 * entries install the engine's arithmetic mode, so the numbers come from the same rounding that
 * rendering uses; the units are heap-made per call and dropped on return.
 */
#include "synth/engine/param_values.h"

#include <cmath>
#include <memory>
#include <vector>

#include "synth/engine/engine.h"
#include "synth/engine/fpmode.h"
#include "synth/speech/speech_text.h"

namespace playtune {

namespace {

// kFramesPerSecond counts internal frames, the ticks that envelopes and speech steps use.
constexpr double kSampleRate = 44100.0;  // the rate of kRate44100, every song's
constexpr double kFramesPerSecond = kSampleRate / kRate44100.frameLength;
// 2^32, so a Q32 value divided by it gives a fraction of a cycle.
constexpr double kCycle = 4294967296.0;  // a Q32 phase's full turn
constexpr double kPi = 3.14159265358979323846;
// Envelope and reverb times are shown to -60 dB.
constexpr double kSixtyDb = 1e-3;
constexpr float kFullLevel = 128.0f;  // an envelope's full level
// Caps the tick loop for an envelope stage that never reaches its end.
constexpr int kMaxTicks = 1 << 20;    // far beyond the slowest envelope

// A zero gain gives minus infinity, which the tools receive as it is.
double decibels(double gain) { return 20.0 * std::log10(gain); }
double samplesToMs(double samples) { return samples * 1000.0 / kSampleRate; }
double ticksToMs(int ticks) { return ticks * 1000.0 / kFramesPerSecond; }
// Signed, so a phase past half a turn reads negative. Example: 2^30 gives 90 degrees.
double phaseDegrees(int32_t phase) { return double(phase) / kCycle * 360.0; }

// The -3 dB corner of a filter whose squared gain there makes cos w = c;
// none (infinity) where the gain stays above -3 dB up to half the rate.
double cornerHz(double c) {
    // Written as !(c > -1) so that NaN also counts as no corner.
    if (!(c > -1.0)) return INFINITY;
    // c above 1 is clamped to 1 and reads as 0 Hz.
    return std::acos(std::fmin(c, 1.0)) * kSampleRate / (2.0 * kPi);
}
// A one-pole low-pass y += a (x - y): |H|^2 = a^2 / (1 + b^2 - 2 b cos w), b = 1 - a.
double lowPassHz(double a) {
    const double b = 1.0 - a;
    if (b <= 0.0) return INFINITY;
    // Setting |H|^2 = 1/2 gives 2a^2 = 1 + b^2 - 2b cos w, hence cos w as written. Example: a = 1
    // makes b = 0, which means no filtering and infinity.
    return cornerHz((1.0 + b * b - 2.0 * a * a) / (2.0 * b));
}
// The master low cut, x minus a one-pole low-pass of the input taken before
// it moves: H = (1 - 1/z) / (1 - b/z), unity at half the rate.
double masterLowCutHz(double a) {
    const double b = 1.0 - a;
    // |H|^2 = (2 - 2 cos w) / (1 + b^2 - 2b cos w) = 1/2 solves to cos w = (b^2 - 3) / (2b - 4).
    // Example: a = 0, b = 1 gives cos w = 1, a 0 Hz corner.
    return cornerHz((b * b - 3.0) / (2.0 * b - 4.0));
}
// The reverb's output high-pass, s minus a one-pole low-pass taken after it
// moves: H = b (1 - 1/z) / (1 - b/z); the corner is 3 dB below its gain at
// half the rate.
double reverbLowCutHz(double a) {
    const double b = 1.0 - a;
    // A zero or negative coefficient reads as no low cut, 0 Hz.
    if (a <= 0.0) return 0.0;
    // The gain at half the rate squared is 4b^2 / (1+b)^2. Halving it and solving gives cos w = 2b
    // / (1 + b^2).
    return cornerHz(2.0 * b / (1.0 + b * b));
}
// Time constant of a one-pole smoother with that coefficient, milliseconds.
double smootherMs(double a) {
    // The residue after n samples is (1-a)^n = e^(-n/tau). Example: a = 1 - e^(-1/441) gives 441
    // samples, 10 ms.
    if (a >= 1.0) return 0.0;
    return samplesToMs(-1.0 / std::log(1.0 - a));
}
// The state-variable filter runs twice per sample: its coefficient f stands
// for the corner (2 sample rate / pi) asin(f / 2).
double svfHz(double f) { return 2.0 * kSampleRate / kPi * std::asin(f / 2.0); }

// For rows with a single number: second is 0.
ParamValue one(double v) { return {v, 0.0}; }

// Internal frames an envelope spends from a start until `until` says done.
template <class Done>
int envTicks(Envelope env, int32_t gate, Done until) {
    // env arrives by value, so the caller's envelope is left as it was; gate goes to every tick.
    int ticks = 0;
    // A stage still running at kMaxTicks reports kMaxTicks.
    while (!until(env) && ticks < kMaxTicks) {
        envTick(env, gate);
        ++ticks;
    }
    return ticks;
}

// Copies the envelope's own parameters, starting at its first slot, so the decay case can
// overwrite sustain without touching the caller's array.
std::optional<ParamValue> envelopeValue(const float* params, int slot) {
    float e[EnvParam::kCount];
    for (int i = 0; i < EnvParam::kCount; ++i) e[i] = params[i];
    Envelope env{};
    switch (slot) {
        case EnvParam::kAttack:
            envSet(env, e);
            // Attack is timed from silence with the gate held.
            env.level = 0.0f;
            env.state = kEnvAttack;
            return one(ticksToMs(envTicks(env, 1, [](const Envelope& s) { return s.state != kEnvAttack; })));
        case EnvParam::kDecay:
            // Sustain placed 60 dB down: decay ends there.
            e[EnvParam::kSustain] = float(kFullLevel * kSixtyDb);
            envSet(env, e);
            env.level = kFullLevel;
            env.state = kEnvDecay;
            return one(ticksToMs(envTicks(env, 1, [](const Envelope& s) { return s.state != kEnvDecay; })));
        case EnvParam::kSustain: envSet(env, e); return one(decibels(env.sustainLevel / kFullLevel));
        // The per-tick factor in dB, times ticks per second, gives dB per second.
        case EnvParam::kSustainSlope: envSet(env, e); return one(decibels(env.sustainFactor) * kFramesPerSecond);
        case EnvParam::kRelease:
            envSet(env, e);
            env.level = kFullLevel;
            env.state = kEnvRelease;
            // Released from full level with the gate at 0, timed until the envelope is off or 60
            // dB down.
            return one(ticksToMs(envTicks(env, 0, [](const Envelope& s) {
                return s.state == kEnvOff || s.level <= float(kFullLevel * kSixtyDb);
            })));
        default: envSet(env, e); return one(decibels(env.levelGain));
    }
}

std::optional<ParamValue> distortionValue(const Distortion& d, int slot) {
    switch (slot) {
        case DistParam::kMode: return one(d.mode);
        case DistParam::kDrive: return one(decibels(d.drive));
        default: return std::nullopt;  // A and B mean what the mode makes of them
    }
}

std::optional<ParamValue> delayValue(const ModDelay& d, int slot) {
    switch (slot) {
        // The dry and wet gains, as a pair.
        case DelayParam::kMix: return ParamValue{d.dry, d.wet};
        case DelayParam::kFeedback: return one(d.feedback);
        case DelayParam::kLeft: return one(samplesToMs(d.leftDelay));
        case DelayParam::kRight: return one(samplesToMs(d.rightDelay));
        // A Q32 phase step per sample, as Hz.
        case DelayParam::kLfoRate: return one(d.lfoStep * kSampleRate / kCycle);
        case DelayParam::kLfoDepth: return one(samplesToMs(d.depth));
        // The right LFO's phase offset as degrees; the int32 cast makes more than half a turn read
        // negative.
        default: return one(phaseDegrees(int32_t(d.rightOffset)));
    }
}

// Bits of the compressor's modeWord.
constexpr int32_t kCompRmsBit = 1, kCompIndependentBit = 2, kCompBypassBit = 4;

std::optional<ParamValue> compressorValue(const Compressor& c, int slot) {
    // Below the threshold the signal passes at scale x output gain; the
    // make-up switch is what makes that product differ from 1.
    const double passGain = double(c.scale) * double(c.outputGain);
    switch (slot) {
        // Bypass reads 0, the RMS bit 2, anything else 1.
        case CompParam::kMode: return one((c.modeWord & kCompBypassBit) ? 0 : (c.modeWord & kCompRmsBit) ? 2 : 1);
        case CompParam::kStereo: return one((c.modeWord & kCompIndependentBit) ? 1 : 0);
        // The switch is read back from the pass gain, since the unit keeps only the product.
        case CompParam::kAutoGain: return one(std::fabs(passGain - 1.0) > 1e-3 ? 1 : 0);
        case CompParam::kLookahead: return one(samplesToMs(c.lookahead + 1));
        // The threshold is 1/scale. Example: scale 2 gives -6.02 dB.
        case CompParam::kThreshold: return one(decibels(1.0 / c.scale));
        case CompParam::kRatio: return one(c.ratio);
        case CompParam::kAttack: return one(smootherMs(c.attackCoef));
        case CompParam::kRelease: return one(smootherMs(c.releaseCoef));
        default: return one(decibels(passGain));
    }
}

// Each voice parameter starts at its table default; only p.index takes the byte. The voice is
// value-initialised on the heap and seeded with fixed seeds.
std::optional<ParamValue> voiceValue(const Param& p, int byte) {
    float params[kVoiceParamCount];
    for (int i = 0; i < kVoiceParamCount; ++i) params[i] = float(kPatchParams[size_t(i)].initial);
    params[p.index] = float(byte);
    auto voice = std::make_unique<Voice>();
    voiceInit(*voice, SeedSource{true, 1});
    voiceSet(*voice, params, kRate44100);
    const Voice& v = *voice;
    // Which instance of its kind the row belongs to, indexing osc, filter or lfo.
    const int ord = p.instance().ordinal;
    switch (p.instance().kind) {
        case UnitKind::kVoiceOutput:
            // The left gain in dB, with the right gain as the second value.
            if (p.slot == VoiceOutputParam::kPan) return ParamValue{decibels(v.panLeft), decibels(v.panRight)};
            return one(v.transpose);
        case UnitKind::kOscillator: {
            const Oscillator& o = v.osc[ord];
            switch (p.slot) {
                case OscParam::kMode: return one(o.mode);
                case OscParam::kRing: return one(o.flags);
                case OscParam::kTranspose: return one(o.pitchOffset);
                // The same pitch offset that Transpose reads, times 100.
                case OscParam::kDetune: return one(o.pitchOffset * 100.0);
                // The threshold as a percentage of a Q32 cycle.
                case OscParam::kColor: return one(o.colorThreshold / kCycle * 100.0);
                default: return one(decibels(o.gain));
            }
        }
        case UnitKind::kFilter: {
            const SvFilter& f = v.filter[ord];
            switch (p.slot) {
                case FilterParam::kMode: return one(f.mode);
                case FilterParam::kCutoff: return one(svfHz(f.freq));
                // Read as 1/damping, infinite at zero damping.
                default: return one(f.damping > 0.0f ? 1.0 / f.damping : INFINITY);
            }
        }
        case UnitKind::kFilterRouting:
            if (p.slot == RoutingParam::kRouting) return one(v.routing);
            return ParamValue{v.filter1Weight, v.filter2Weight};
        case UnitKind::kDistortion: return distortionValue(v.dist, p.slot);
        // The envelope's parameters begin at its unit's first voice parameter.
        case UnitKind::kEnvelope: return envelopeValue(params + voiceParam(p.unit, 0), p.slot);
        case UnitKind::kLfo: {
            const Lfo& l = v.lfo[ord];
            switch (p.slot) {
                case LfoParam::kShape: return one(l.shape);
                case LfoParam::kKeySync: return one(l.keySync);
                case LfoParam::kOneShot: return one(l.oneShot);
                // The rate is taken as a Q32 step per internal frame, hence ticks per second.
                case LfoParam::kRate: return one(l.rate / kCycle * kFramesPerSecond);
                case LfoParam::kPhase: return one(l.startPhase / kCycle * 360.0);
                // A negative amount reads 1, else a nonzero offset 2, else 0.
                case LfoParam::kPolarity: return one(l.amount < 0.0f ? 1 : l.offset != 0.0f ? 2 : 0);
                default: {
                    // The span the output covers. Example: offset 0.5 with amount -1 gives -0.5 to
                    // 0.5.
                    const double low = l.offset + std::fmin(0.0, l.amount), high = l.offset + std::fmax(0.0, l.amount);
                    return ParamValue{low, high};
                }
            }
        }
        // Every other voice unit reports phaseReset.
        default: return one(v.phaseReset);
    }
}

// A channel's chain with its own lines and rings, holding zeros.
struct ChannelRig {
    ChannelEffects chain{};
    // The vectors start zero-filled, and the chain is given their length minus one.
    std::vector<float> left = std::vector<float>(kChannelLineLength), right = std::vector<float>(kChannelLineLength);
    CompressorRings rings{};
    ChannelRig() { initChannelEffects(chain, left.data(), right.data(), kChannelLineLength - 1, rings); }
};

std::optional<ParamValue> channelValue(const Param& p, int byte) {
    float params[kChannelParamCount];
    for (int i = 0; i < kChannelParamCount; ++i)
        params[i] = float(kPatchParams[size_t(kFirstChannelParam) + size_t(i)].initial);
    params[p.index] = float(byte);
    auto rig = std::make_unique<ChannelRig>();
    setChannelEffects(rig->chain, params, kRate44100);
    const ChannelEffects& c = rig->chain;
    switch (p.instance().kind) {
        case UnitKind::kChannelOutput:
            switch (p.slot) {
                case ChannelOutputParam::kLevel: return one(decibels(c.level));
                // The sends are divided by the level, so they read relative to the channel's
                // level.
                case ChannelOutputParam::kReverbSend: return one(decibels(c.reverbSendGain / c.level));
                case ChannelOutputParam::kDelaySend: return one(decibels(c.delaySendGain / c.level));
                default: return one(c.order);
            }
        case UnitKind::kShelf: {
            // A disabled shelf reads 0 dB.
            if (!c.shelf.enabled) return one(0.0);
            const ShelfEq& q = c.shelf;
            // The boost is the biquad's gain at DC.
            return one(decibels((double(q.b0) + q.b1 + q.b2) / (1.0 + q.a1 + q.a2)));
        }
        case UnitKind::kDistortion: return distortionValue(c.dist, p.slot);
        case UnitKind::kModDelay: return delayValue(c.delay, p.slot);
        default: return compressorValue(c.comp, p.slot);
    }
}

// The bus with global-length lines and its own rings, all zero.
struct GlobalRig {
    GlobalBus bus{};
    std::vector<float> left = std::vector<float>(kGlobalLineLength), right = std::vector<float>(kGlobalLineLength);
    CompressorRings rings{};
    GlobalRig() { globalBusInit(bus, left.data(), right.data(), kGlobalLineLength - 1, rings); }
};

std::optional<ParamValue> globalValue(const Param& p, int byte) {
    uint8_t bytes[kGlobalParamCount];
    for (int i = 0; i < kGlobalParamCount; ++i) bytes[i] = kGlobalParams[size_t(i)].initial;
    // Global parameters stay bytes, unlike the float voice and channel arrays.
    bytes[p.index] = uint8_t(byte);
    auto rig = std::make_unique<GlobalRig>();
    globalBusSet(rig->bus, bytes, kRate44100);
    const GlobalBus& g = rig->bus;
    switch (p.instance().kind) {
        case UnitKind::kReverb:
            switch (p.slot) {
                case ReverbParam::kTime: {
                    // The first comb's echoes, each gain[0] down, to -60 dB.
                    const double gain = g.reverb.gain[0];
                    if (gain <= 0.0) return one(0.0);
                    // The echo count to -60 dB is log(1e-3) / log(gain), each one line length
                    // apart, in seconds. Example: gain 0.9 with 1500 samples gives 65.6 echoes,
                    // about 2.23 s.
                    return one(std::log10(kSixtyDb) / std::log10(gain) * kReverbLineLength[0] / kSampleRate);
                }
                // Zero damping reads 0 rather than a corner.
                case ReverbParam::kDamping: return one(g.reverb.damping > 0.0f ? lowPassHz(g.reverb.damping) : 0.0);
                case ReverbParam::kLowCut: return one(reverbLowCutHz(g.reverb.highPass));
                default: return one(decibels(g.reverb.inputGain));
            }
        case UnitKind::kModDelay: return delayValue(g.delay, p.slot);
        case UnitKind::kCutFilters:
            if (p.slot == CutParam::kLowCut) return one(masterLowCutHz(g.cut.lowCutCoef));
            // A coefficient of 1 or more passes everything, so it reads infinity.
            return one(g.cut.highCutCoef >= 1.0f ? INFINITY : lowPassHz(g.cut.highCutCoef));
        default: return compressorValue(g.comp, p.slot);
    }
}

}  // namespace

// Rows with no measure return before the arithmetic mode is installed.
std::optional<ParamValue> paramValue(const Param& p, int byte) {
    if (p.param->measure == Measure::kNone) return std::nullopt;
    FpModeGuard mode;
    switch (p.section) {
        case Section::kVoice: return voiceValue(p, byte);
        case Section::kChannel: return channelValue(p, byte);
        default: return globalValue(p, byte);
    }
}

std::optional<double> speechControlValue(int controller, int value) {
    // Controller 4 values below kSpeechTextLimit select a text and have no measure.
    if (controller == SpeechControl::kTextOrSpeed && value < kSpeechTextLimit) return std::nullopt;
    if (controller != SpeechControl::kTextOrSpeed && controller != SpeechControl::kFormantShift) return std::nullopt;
    FpModeGuard mode;
    // A fresh Speech, so the result reflects only this controller's value.
    auto speech = std::make_unique<Speech>();
    speechController(*speech, controller, value);
    if (controller == SpeechControl::kFormantShift) return speech->formantScale;
    // speechSpeed counts internal frames per step, converted to milliseconds.
    return ticksToMs(speech->speechSpeed);
}

}  // namespace playtune
