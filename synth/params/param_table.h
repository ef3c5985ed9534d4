// Every parameter a song sets, described once, as data: the voice and
// channel parameters of a patch, its polyphony, the global bytes, the
// modulation sources and the singing channel's controllers. A row gives the
// name, the byte's place, the default, the range, the mode names, a one-line
// meaning and the physical quantity the byte stands for (the engine's own
// conversions give the numbers, synth/engine/param_values.h).
//
// The engine takes its indices and counts from here, the song compiler and
// decompiler their names, the plugin its controls, the reference page
// (docs/parameters.md) its rows. Nothing here includes any other part of
// the project: it sits at the bottom of the tree.
//
// Parameters come in units (an oscillator, a filter, a compressor ...): a
// unit type lists its parameters once, and each section (voice, channel,
// global) lists the units it holds in byte order. A parameter's name is its
// unit's prefix and its own suffix ("flt1" + "Cutoff"), its index the sum
// of the units before it plus its place in the unit.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace playtune {

// What a byte stands for, where it is a physical quantity.
enum class Measure : uint8_t {
    kNone,          // a meaning that depends on another parameter
    kMode,          // one of the row's mode names
    kPan,           // left and right gains, dB
    kSemitones,     //
    kCents,         //
    kCycleShare,    // percent of the waveform's cycle
    kDecibels,      // a gain
    kHertz,         //
    kQuality,       // a filter's resonance as Q, 1 / damping
    kMilliseconds,  //
    kSeconds,       //
    kDbPerSecond,   //
    kDegrees,       // a phase
    kFactor,        // a plain multiplier
    kWeights,       // two multipliers: filter 1 and filter 2, or dry and wet
    kSwing,         // an LFO's output range, in parameter units
};

struct ModeName {
    uint8_t value;
    const char* label;
};

// One parameter of a unit type, as the unit sees it.
struct UnitParam {
    const char* suffix;  // the name after the unit's prefix
    uint8_t initial;     // what a song gets when it leaves the parameter out
    std::span<const ModeName> modes;
    Measure measure;
    const char* meaning;  // one line
};

// ---- Mode names --------------------------------------------------------------

inline constexpr ModeName kOscModes[] = {{0, "off"},  {1, "triangle/saw"}, {2, "pulse"},
                                         {3, "sine"}, {4, "noise"},        {5, "phase modulation"}};
inline constexpr ModeName kRingModes[] = {{0, "add"}, {1, "ring"}};
inline constexpr ModeName kFilterModes[] = {{0, "bypass"},    {1, "low-pass"}, {2, "band-pass"},
                                            {3, "high-pass"}, {4, "notch"},    {5, "peak"}};
inline constexpr ModeName kRoutings[] = {{0, "filter 1 only"}, {1, "filter 1 then filter 2"}, {2, "parallel"}};
inline constexpr ModeName kDistModes[] = {{0, "off"},       {1, "overdrive"}, {2, "clip"},      {3, "bit crusher"},
                                          {4, "decimator"}, {5, "low-pass"},  {6, "band-pass"}, {7, "high-pass"},
                                          {8, "notch"},     {9, "peak"}};
inline constexpr ModeName kLfoShapes[] = {
    {0, "saw"}, {1, "triangle"}, {2, "square"}, {3, "sine"}, {4, "sample and hold"}};
inline constexpr ModeName kKeySyncs[] = {{0, "free"}, {1, "restart"}};
inline constexpr ModeName kOneShots[] = {{0, "loop"}, {1, "once"}};
inline constexpr ModeName kPolarities[] = {{0, "positive"}, {1, "negative"}, {2, "bipolar"}};
inline constexpr ModeName kPhaseResets[] = {{0, "run on"}, {1, "restart"}};
inline constexpr ModeName kFxOrders[] = {{0, "distortion first"}, {1, "delay first"}};
inline constexpr ModeName kCompModes[] = {{0, "off"}, {1, "peak"}, {2, "RMS"}};
inline constexpr ModeName kCompStereo[] = {{0, "linked"}, {1, "independent"}};
inline constexpr ModeName kOnOff[] = {{0, "off"}, {1, "on"}};

// ---- Unit types ---------------------------------------------------------------
// Each with the places of its parameters, in the order its set operation
// takes them.

enum class UnitKind : uint8_t {
    kVoiceOutput,
    kOscillator,
    kFilter,
    kFilterRouting,
    kDistortion,
    kEnvelope,
    kLfo,
    kPhaseReset,
    kChannelOutput,
    kShelf,
    kModDelay,
    kCompressor,
    kReverb,
    kCutFilters,
};

struct VoiceOutputParam {
    enum : int { kPan, kTranspose, kCount };
};
inline constexpr UnitParam kVoiceOutputParams[] = {
    {"Pan", 64, {}, Measure::kPan, "Stereo position at equal power: 0 left, 64 centre, 128 right."},
    {"Transpose", 64, {}, Measure::kSemitones, "Shifts the note of all three oscillators, in semitones from 64."},
};

struct OscParam {
    enum : int { kMode, kRing, kTranspose, kDetune, kColor, kLevel, kCount };
};
inline constexpr UnitParam kOscillatorParams[] = {
    {"Mode", 0, kOscModes, Measure::kMode,
     "Waveform; phase modulation bends a sine by what the earlier oscillators left; 6 and 7 are off."},
    {"Ring", 0, kRingModes, Measure::kMode,
     "Ring multiplies what the earlier oscillators left by this one instead of adding to it."},
    {"Transpose",
     64,
     {},
     Measure::kSemitones,
     "Pitch offset in semitones from 64; for noise, with the detune, the noise filter's frequency."},
    {"Detune", 64, {}, Measure::kCents, "Fine pitch offset, up to half a semitone either way of 64."},
    {"Color",
     64,
     {},
     Measure::kCycleShare,
     "Peak of triangle/saw (0 falling saw, 64 triangle, 127 rising saw), pulse width (64 square), noise resonance."},
    {"Level", 127, {}, Measure::kDecibels, "Output level, linear."},
};

struct FilterParam {
    enum : int { kMode, kCutoff, kResonance, kCount };
};
inline constexpr UnitParam kFilterParams[] = {
    {"Mode", 0, kFilterModes, Measure::kMode, "Response of the state-variable filter; 6 and 7 bypass."},
    {"Cutoff", 127, {}, Measure::kHertz, "Corner frequency, exponential: ten octaves over the range."},
    {"Resonance", 0, {}, Measure::kQuality, "Emphasis at the corner; 128 rings for ever."},
};

struct RoutingParam {
    enum : int { kRouting, kBalance, kCount };
};
inline constexpr UnitParam kRoutingParams[] = {
    {"Routing", 0, kRoutings, Measure::kMode, "How the two filters combine; values above 2 are serial, as 1."},
    {"Balance",
     64,
     {},
     Measure::kWeights,
     "Parallel routing only: below 64 turns filter 2 down, above 64 filter 1 (weights filter 1 / filter 2)."},
};

struct DistParam {
    enum : int { kMode, kDrive, kA, kB, kCount };
};
inline constexpr UnitParam kDistortionParams[] = {
    {"Mode", 0, kDistModes, Measure::kMode,
     "Kind of distortion; the filter modes take A as cutoff and B as resonance."},
    {"Drive",
     32,
     {},
     Measure::kDecibels,
     "Input gain of overdrive, clip and bit crusher: 32 unity, each 16 a factor 4."},
    {"ParamA",
     64,
     {},
     Measure::kNone,
     "Overdrive, clip: output level; bit crusher: coarseness; decimator: sample rate (128 holds); filters: cutoff."},
    {"ParamB",
     64,
     {},
     Measure::kNone,
     "Overdrive, clip: bias (64 none); bit crusher: bits flipped; filters: resonance."},
};

struct EnvParam {
    enum : int { kAttack, kDecay, kSustain, kSustainSlope, kRelease, kLevel, kCount };
};
inline constexpr UnitParam kEnvelopeParams[] = {
    {"Attack", 0, {}, Measure::kMilliseconds, "Time of the linear rise from silence to full."},
    {"Decay",
     64,
     {},
     Measure::kMilliseconds,
     "Exponential fall from full to the sustain level (shown: time to -60 dB)."},
    {"Sustain", 127, {}, Measure::kDecibels, "Level held while the key is down, linear: 128 is full."},
    {"SustainSlope",
     64,
     {},
     Measure::kDbPerSecond,
     "Drift of the held level: below 64 it fades out, above 64 it swells to full."},
    {"Release", 32, {}, Measure::kMilliseconds, "Exponential fall after the key is let go (shown: time to -60 dB)."},
    {"Level", 127, {}, Measure::kDecibels, "Output level, linear; envelope 1's is the voice's volume."},
};

struct LfoParam {
    enum : int { kShape, kKeySync, kOneShot, kRate, kPhase, kPolarity, kAmount, kCount };
};
inline constexpr UnitParam kLfoParams[] = {
    {"Shape", 3, kLfoShapes, Measure::kMode, "Waveform."},
    {"KeySync", 0, kKeySyncs, Measure::kMode, "Restart begins the cycle at the start phase at every note."},
    {"OneShot", 0, kOneShots, Measure::kMode, "Once runs one cycle and then holds (an extra envelope)."},
    {"Rate", 64, {}, Measure::kHertz, "Speed, exponential: ten octaves over the range."},
    {"Phase", 0, {}, Measure::kDegrees, "Start phase that key sync restarts from."},
    {"Polarity", 2, kPolarities, Measure::kMode, "Output range: 0..amount, -amount..0, or half the amount either way."},
    {"Amount", 64, {}, Measure::kSwing, "Size of the output in parameter units, which a modulation entry then scales."},
};

struct PhaseResetParam {
    enum : int { kReset, kCount };
};
inline constexpr UnitParam kPhaseResetParams[] = {
    {"Reset", 0, kPhaseResets, Measure::kMode, "Restart sets the three oscillators' phases to 0 at every note."},
};

struct ChannelOutputParam {
    enum : int { kLevel, kReverbSend, kDelaySend, kFxOrder, kCount };
};
inline constexpr UnitParam kChannelOutputParams[] = {
    {"Level", 100, {}, Measure::kDecibels, "The channel's output level, linear (128 is a gain of 0.6)."},
    {"ReverbSend",
     0,
     {},
     Measure::kDecibels,
     "Send to the global reverb, taken after the level (shown: relative to it)."},
    {"DelaySend",
     0,
     {},
     Measure::kDecibels,
     "Send to the global delay, taken after the level (shown: relative to it)."},
    {"FxOrder", 0, kFxOrders, Measure::kMode, "Order of the channel's distortion and modulated delay."},
};

struct ShelfParam {
    enum : int { kBoost, kCount };
};
inline constexpr UnitParam kShelfParams[] = {
    {"LowShelf", 0, {}, Measure::kDecibels, "Bass boost below 150 Hz: 0 switches the equaliser off."},
};

struct DelayParam {
    enum : int { kMix, kFeedback, kLeft, kRight, kLfoRate, kLfoDepth, kLfoPhase, kCount };
};
inline constexpr UnitParam kModDelayParams[] = {
    {"Mix",
     64,
     {},
     Measure::kWeights,
     "Dry / wet: 64 dry only (the delay off), 128 wet only, below 64 the wet inverted."},
    {"Feedback", 64, {}, Measure::kFactor, "Echo fed back into the line: 64 none, below 64 inverted."},
    {"Left", 0, {}, Measure::kMilliseconds, "Delay time of the left side."},
    {"Right", 0, {}, Measure::kMilliseconds, "Delay time of the right side."},
    {"LfoRate", 0, {}, Measure::kHertz, "Speed of the triangle sweeping both delay times (chorus, flanger)."},
    {"LfoDepth", 0, {}, Measure::kMilliseconds, "Size of the sweep."},
    {"LfoPhase", 64, {}, Measure::kDegrees, "Offset of the right side's sweep: 64 none, 0 and 128 half a cycle."},
};

struct CompParam {
    enum : int { kMode, kStereo, kAutoGain, kLookahead, kThreshold, kRatio, kAttack, kRelease, kOutput, kCount };
};
inline constexpr UnitParam kCompressorParams[] = {
    {"Mode", 0, kCompModes, Measure::kMode, "Level detector; off bypasses the compressor."},
    {"Stereo", 0, kCompStereo, Measure::kMode, "Independent compresses each side on its own."},
    {"AutoGain", 0, kOnOff, Measure::kMode, "On raises the output so that the threshold comes out at the output gain."},
    {"Lookahead", 0, {}, Measure::kMilliseconds, "How far the gain looks ahead; the signal is delayed by as much."},
    {"Threshold", 96, {}, Measure::kDecibels, "Level above which the gain comes down."},
    {"Ratio", 64, {}, Measure::kFactor, "Strength above the threshold: 0 none, 128 limits at the threshold."},
    {"Attack", 32, {}, Measure::kMilliseconds, "How fast the gain comes down (time constant)."},
    {"Release", 64, {}, Measure::kMilliseconds, "How fast the gain comes back (time constant)."},
    {"Output", 64, {}, Measure::kDecibels, "Output gain below the threshold: 64 unity, each 16 doubles it."},
};

struct ReverbParam {
    enum : int { kTime, kDamping, kLowCut, kInput, kCount };
};
inline constexpr UnitParam kReverbParams[] = {
    {"Time", 64, {}, Measure::kSeconds, "Length of the tail (shown: time to -60 dB)."},
    {"Damping", 96, {}, Measure::kHertz, "Corner of the low-pass in the tail's loop: lower is darker."},
    {"LowCut", 32, {}, Measure::kHertz, "Corner of the high-pass on the reverb's output (0 none)."},
    {"Input", 64, {}, Measure::kDecibels, "Level of the channels' sends entering the reverb."},
};

struct CutParam {
    enum : int { kLowCut, kHighCut, kCount };
};
inline constexpr UnitParam kCutParams[] = {
    {"LowCut", 0, {}, Measure::kHertz, "Corner of the master high-pass; 0 removes DC only."},
    {"HighCut", 127, {}, Measure::kHertz, "Corner of the master low-pass; 127 switches it off (none)."},
};

struct UnitType {
    UnitKind kind;
    std::span<const UnitParam> params;
    const char* what;  // the unit in a line
};

inline constexpr UnitType kUnitTypes[] = {
    {UnitKind::kVoiceOutput, kVoiceOutputParams, "Where the voice sits and how far its pitch moves."},
    {UnitKind::kOscillator, kOscillatorParams,
     "Three oscillators render one after another into the voice: each adds to, multiplies or replaces what "
     "the earlier ones left. A voice sounds one octave below the usual MIDI tuning: note 60 is 130.8 Hz."},
    {UnitKind::kFilter, kFilterParams, "Two state-variable filters, combined by the routing."},
    {UnitKind::kFilterRouting, kRoutingParams, "How the oscillators' sum passes the two filters."},
    {UnitKind::kDistortion, kDistortionParams,
     "Waveshaping and degrading: in a voice after the filters, in a channel after the equaliser."},
    {UnitKind::kEnvelope, kEnvelopeParams,
     "Attack, decay, sustain, release, stepped once per internal frame (2.9 ms). Envelope 1 is the voice's "
     "amplitude and ends the voice; envelope 2 acts only through modulation entries (source env2)."},
    {UnitKind::kLfo, kLfoParams, "Two LFOs; they act only through modulation entries (sources lfo1, lfo2)."},
    {UnitKind::kPhaseReset, kPhaseResetParams, "Whether a note starts the oscillators' waveforms afresh."},
    {UnitKind::kChannelOutput, kChannelOutputParams,
     "The channel's level, its sends to the global effects and the order of its effects."},
    {UnitKind::kShelf, kShelfParams, "A low shelf at 150 Hz after the compressor."},
    {UnitKind::kModDelay, kModDelayParams,
     "A stereo delay whose times a triangle sweeps, with feedback: the channel's on short lines (chorus, "
     "flanger, up to 23 ms), the global one on long lines (echo, up to 0.72 s, fed by the channels' sends)."},
    {UnitKind::kCompressor, kCompressorParams,
     "A feed-forward compressor with look-ahead: first in every channel, last on the master."},
    {UnitKind::kReverb, kReverbParams, "The global reverb, fed by the channels' reverb sends."},
    {UnitKind::kCutFilters, kCutParams, "One-pole master filters after the reverb and delay returns."},
};

constexpr const UnitType& unitType(UnitKind kind) {
    for (const UnitType& t : kUnitTypes)
        if (t.kind == kind) return t;
    return kUnitTypes[0];  // every kind has its row (checked below)
}

// ---- Sections: the units in byte order ---------------------------------------

enum class Section : uint8_t { kVoice, kChannel, kGlobal };

struct UnitInstance {
    const char* prefix = "";  // the names' beginning: "osc1"
    UnitKind kind{};
    uint8_t ordinal = 0;     // which of the section's units of this kind: oscillator 2 is 1
    const char* title = "";  // "oscillator 2"
    // A default that differs from the unit type's: the place, or -1.
    int8_t ownSlot = -1;
    uint8_t ownInitial = 0;
};

struct VoiceUnit {
    enum : int {
        kOutput,
        kOsc1,
        kOsc2,
        kOsc3,
        kFlt1,
        kFlt2,
        kRouting,
        kDist,
        kEnv1,
        kEnv2,
        kLfo1,
        kLfo2,
        kPhase,
        kCount
    };
};
inline constexpr UnitInstance kVoiceUnits[VoiceUnit::kCount] = {
    {"voice", UnitKind::kVoiceOutput, 0, "voice"},
    // Oscillator 1 sounds in a patch that names nothing: a triangle.
    {"osc1", UnitKind::kOscillator, 0, "oscillator 1", OscParam::kMode, 1},
    {"osc2", UnitKind::kOscillator, 1, "oscillator 2"},
    {"osc3", UnitKind::kOscillator, 2, "oscillator 3"},
    {"flt1", UnitKind::kFilter, 0, "filter 1"},
    {"flt2", UnitKind::kFilter, 1, "filter 2"},
    {"filter", UnitKind::kFilterRouting, 0, "filter routing"},
    {"dist", UnitKind::kDistortion, 0, "distortion"},
    {"env1", UnitKind::kEnvelope, 0, "envelope 1"},
    {"env2", UnitKind::kEnvelope, 1, "envelope 2"},
    {"lfo1", UnitKind::kLfo, 0, "LFO 1"},
    {"lfo2", UnitKind::kLfo, 1, "LFO 2"},
    {"phase", UnitKind::kPhaseReset, 0, "phase reset"},
};

struct ChannelUnit {
    enum : int { kOutput, kShelf, kDist, kDelay, kComp, kCount };
};
inline constexpr UnitInstance kChannelUnits[ChannelUnit::kCount] = {
    {"chan", UnitKind::kChannelOutput, 0, "channel output"},
    {"chan", UnitKind::kShelf, 0, "channel equaliser"},
    {"chanDist", UnitKind::kDistortion, 0, "channel distortion"},
    {"chanDelay", UnitKind::kModDelay, 0, "channel delay"},
    {"chanComp", UnitKind::kCompressor, 0, "channel compressor"},
};

struct GlobalUnit {
    enum : int { kReverb, kDelay, kCut, kComp, kCount };
};
inline constexpr UnitInstance kGlobalUnits[GlobalUnit::kCount] = {
    {"reverb", UnitKind::kReverb, 0, "reverb"},
    {"delay", UnitKind::kModDelay, 0, "global delay"},
    {"master", UnitKind::kCutFilters, 0, "master filters"},
    {"comp", UnitKind::kCompressor, 0, "master compressor"},
};

constexpr std::span<const UnitInstance> sectionUnits(Section s) {
    return s == Section::kVoice     ? std::span<const UnitInstance>(kVoiceUnits)
           : s == Section::kChannel ? std::span<const UnitInstance>(kChannelUnits)
                                    : std::span<const UnitInstance>(kGlobalUnits);
}

// Index of the first parameter of a section's unit, within the section.
constexpr int unitFirst(Section s, int unit) {
    int first = 0;
    for (int u = 0; u < unit; ++u) first += int(unitType(sectionUnits(s)[size_t(u)].kind).params.size());
    return first;
}
constexpr int sectionParamCount(Section s) { return unitFirst(s, int(sectionUnits(s).size())); }

constexpr int voiceParam(int unit, int slot) { return unitFirst(Section::kVoice, unit) + slot; }
constexpr int channelParam(int unit, int slot) { return unitFirst(Section::kChannel, unit) + slot; }
constexpr int globalParam(int unit, int slot) { return unitFirst(Section::kGlobal, unit) + slot; }

constexpr int kVoiceParamCount = sectionParamCount(Section::kVoice);
constexpr int kChannelParamCount = sectionParamCount(Section::kChannel);
constexpr int kGlobalParamCount = sectionParamCount(Section::kGlobal);

// ---- A patch's bytes --------------------------------------------------------
// The voice parameters, then the channel parameters (patch bytes and
// modulation destinations 59..83), the polyphony, the number of modulation
// entries and the entries of three bytes: source, amount, destination.

constexpr int kFirstChannelParam = kVoiceParamCount;
constexpr int kPatchParamCount = kVoiceParamCount + kChannelParamCount;
constexpr int kPolyphonyByte = kPatchParamCount;
constexpr int kModCountByte = kPolyphonyByte + 1;
constexpr int kPatchHeaderBytes = kModCountByte + 1;
constexpr int kModEntryBytes = 3;

// The patch's polyphony, a byte of the patch that belongs to no unit.
struct PatchField {
    const char* name;
    int byte;
    uint8_t initial, minimum, maximum;
    const char* meaning;
};
inline constexpr PatchField kPolyphony = {
    "maxPolyphony",
    kPolyphonyByte,
    8,
    1,
    32,
    "The most voices a channel playing the patch may own; a further note takes its oldest, a released one first."};

// ---- Modulation sources ------------------------------------------------------

struct ModSource {
    enum : int { kVelocity, kCtl1, kCtl2, kCtl3, kCtl4, kCtl5, kCtl6, kCtl7, kEnv1, kEnv2, kLfo1, kLfo2, kKey, kCount };
};
struct ModSourceInfo {
    const char* name;
    const char* meaning;
};
inline constexpr ModSourceInfo kModSources[ModSource::kCount] = {
    {"velocity", "The note's velocity, 0..127."},
    {"ctl1", "Controller 1 of the channel, 0..127."},
    {"ctl2", "Controller 2 of the channel, 0..127."},
    {"ctl3", "Controller 3 of the channel, 0..127."},
    {"ctl4", "Controller 4 of the channel, 0..127."},
    {"ctl5", "Controller 5 of the channel, 0..127."},
    {"ctl6", "Controller 6 of the channel, 0..127."},
    {"ctl7", "Controller 7 of the channel, 0..127."},
    {"env1", "Envelope 1's output: its level (0..128) times its level parameter / 128."},
    {"env2", "Envelope 2's output, the same way."},
    {"lfo1", "LFO 1's output, in the range its polarity and amount give."},
    {"lfo2", "LFO 2's output, the same way."},
    {"key", "The note: (note - 48) x 2, so 0 at note 48 and +24 an octave up; every source byte from 12 up reads it."},
};
// Only controllers modulate a channel parameter.
constexpr bool modulatesChannel(int source) { return source >= ModSource::kCtl1 && source <= ModSource::kCtl7; }

// ---- The singing channel -----------------------------------------------------

constexpr int kSingingChannel = 15;  // counting channels from 0

struct SpeechControl {
    enum : int { kTextOrSpeed = 4, kFormantShift = 5 };
};
constexpr int kSpeechTextLimit = 63;  // controller 4 below this selects a text, from it on sets the speed

struct SpeechControlInfo {
    int controller;
    const char* name;
    const char* meaning;
};
inline constexpr SpeechControlInfo kSpeechControls[] = {
    {SpeechControl::kTextOrSpeed, "text / speed",
     "0..62 starts text N of the song's texts from its beginning; 63..127 sets the speed: value - 63 "
     "internal frames per speech step (66, 3 frames, is the default)."},
    {SpeechControl::kFormantShift, "formant shift",
     "Scales the formant frequencies by 2^((value - 64) / 128): 64 leaves them, 0 lowers them half an "
     "octave, 127 raises them almost as far."},
};

// ---- The rows ------------------------------------------------------------------

constexpr size_t kNameCapacity = 24;

struct Param {
    std::array<char, kNameCapacity> name;  // NUL-terminated
    Section section;
    uint8_t index;    // within the section: voice 0..58, channel 0..24, global 0..21
    uint8_t unit;     // in the section's unit list
    uint8_t slot;     // within the unit
    uint8_t initial;  // the default
    const UnitParam* param;

    constexpr std::string_view nameView() const { return std::string_view(name.data()); }
    constexpr const char* c_str() const { return name.data(); }
    constexpr uint8_t maximum() const { return param->modes.empty() ? 127 : param->modes.back().value; }
    // Modulation destination and patch byte (voice and channel parameters).
    constexpr int patchByte() const { return section == Section::kChannel ? kFirstChannelParam + index : index; }
    constexpr const UnitInstance& instance() const { return sectionUnits(section)[unit]; }
};

namespace param_detail {

constexpr std::array<char, kNameCapacity> joinName(const char* prefix, const char* suffix) {
    std::array<char, kNameCapacity> out{};
    size_t n = 0;
    for (const char* c = prefix; *c; ++c) out[n++] = *c;
    for (const char* c = suffix; *c; ++c) out[n++] = *c;
    out[n] = '\0';  // a name too long for the capacity fails to compile
    return out;
}

template <size_t N>
constexpr std::array<Param, N> sectionRows(Section s) {
    std::array<Param, N> rows{};
    size_t k = 0;
    const std::span<const UnitInstance> units = sectionUnits(s);
    for (size_t u = 0; u < units.size(); ++u) {
        const UnitInstance& inst = units[u];
        const std::span<const UnitParam> params = unitType(inst.kind).params;
        for (size_t i = 0; i < params.size(); ++i, ++k) {
            const uint8_t initial = inst.ownSlot == int(i) ? inst.ownInitial : params[i].initial;
            rows[k] = {
                joinName(inst.prefix, params[i].suffix), s, uint8_t(k), uint8_t(u), uint8_t(i), initial, &params[i]};
        }
    }
    return rows;
}

template <size_t A, size_t B>
constexpr std::array<Param, A + B> join(const std::array<Param, A>& a, const std::array<Param, B>& b) {
    std::array<Param, A + B> out{};
    for (size_t i = 0; i < A; ++i) out[i] = a[i];
    for (size_t i = 0; i < B; ++i) out[A + i] = b[i];
    return out;
}

}  // namespace param_detail

// Patch parameters, indexed by patch byte (= modulation destination).
inline constexpr std::array<Param, kPatchParamCount> kPatchParams =
    param_detail::join(param_detail::sectionRows<kVoiceParamCount>(Section::kVoice),
                       param_detail::sectionRows<kChannelParamCount>(Section::kChannel));
// Global parameters, indexed by byte of the global block.
inline constexpr std::array<Param, kGlobalParamCount> kGlobalParams =
    param_detail::sectionRows<kGlobalParamCount>(Section::kGlobal);

// Lookups by exact (case-sensitive) name: the index, or -1.
constexpr int findPatchParam(std::string_view name) {
    for (const Param& p : kPatchParams)
        if (p.nameView() == name) return p.patchByte();
    return -1;
}
constexpr int findGlobalParam(std::string_view name) {
    for (const Param& p : kGlobalParams)
        if (p.nameView() == name) return p.index;
    return -1;
}
constexpr int findModSource(std::string_view name) {
    for (int i = 0; i < ModSource::kCount; ++i)
        if (name == kModSources[i].name) return i;
    return -1;
}

// The layout of a song image is a contract with every song: the table may
// grow new descriptions, not move bytes.
static_assert(kVoiceParamCount == 59 && kChannelParamCount == 25 && kGlobalParamCount == 22);
static_assert(kPatchHeaderBytes == 86);

namespace param_detail {
constexpr bool everyKindHasAType() {
    for (int k = 0; k <= int(UnitKind::kCutFilters); ++k) {
        bool found = false;
        for (const UnitType& t : kUnitTypes) found = found || t.kind == UnitKind(k);
        if (!found) return false;
    }
    return true;
}
constexpr bool namesAreUnique() {
    for (size_t i = 0; i < kPatchParams.size(); ++i) {
        for (size_t j = i + 1; j < kPatchParams.size(); ++j)
            if (kPatchParams[i].nameView() == kPatchParams[j].nameView()) return false;
        for (const Param& g : kGlobalParams)
            if (kPatchParams[i].nameView() == g.nameView()) return false;
    }
    for (size_t i = 0; i < kGlobalParams.size(); ++i)
        for (size_t j = i + 1; j < kGlobalParams.size(); ++j)
            if (kGlobalParams[i].nameView() == kGlobalParams[j].nameView()) return false;
    return true;
}
}  // namespace param_detail
static_assert(param_detail::everyKindHasAType());
static_assert(param_detail::namesAreUnique(), "a song file names every parameter by itself");
static_assert(unitType(UnitKind::kOscillator).params.size() == OscParam::kCount &&
                  unitType(UnitKind::kFilter).params.size() == FilterParam::kCount &&
                  unitType(UnitKind::kFilterRouting).params.size() == RoutingParam::kCount &&
                  unitType(UnitKind::kDistortion).params.size() == DistParam::kCount &&
                  unitType(UnitKind::kEnvelope).params.size() == EnvParam::kCount &&
                  unitType(UnitKind::kLfo).params.size() == LfoParam::kCount &&
                  unitType(UnitKind::kVoiceOutput).params.size() == VoiceOutputParam::kCount &&
                  unitType(UnitKind::kPhaseReset).params.size() == PhaseResetParam::kCount &&
                  unitType(UnitKind::kChannelOutput).params.size() == ChannelOutputParam::kCount &&
                  unitType(UnitKind::kShelf).params.size() == ShelfParam::kCount &&
                  unitType(UnitKind::kModDelay).params.size() == DelayParam::kCount &&
                  unitType(UnitKind::kCompressor).params.size() == CompParam::kCount &&
                  unitType(UnitKind::kReverb).params.size() == ReverbParam::kCount &&
                  unitType(UnitKind::kCutFilters).params.size() == CutParam::kCount,
              "each unit's places match its list");

}  // namespace playtune
