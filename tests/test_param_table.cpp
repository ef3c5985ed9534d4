// The parameter table and its doors: every row reaches the same byte and
// means the same through the engine, the song compiler and decompiler, the
// plugin's controls and the reference page.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/lv2/controls.h"
#include "songformat/song_image.h"
#include "synth/engine/engine.h"
#include "synth/engine/param_values.h"
#include "tools/common/param_reference.h"
#include "songformat/song_compiler.h"
#include "songformat/song_decompiler.h"
#include "synth/voice/distortion.h"
#include "synth/voice/filter.h"
#include "synth/voice/lfo.h"
#include "synth/voice/oscillator.h"

using namespace playtune;

namespace {

// Patch rows come first and global rows after them; the pointers point into the two tables
// themselves, so a row reached here is the very entry the other doors use.
std::vector<const Param*> everyRow() {
    std::vector<const Param*> rows;
    rows.reserve(kPatchParams.size() + kGlobalParams.size());
    for (const Param& p : kPatchParams) rows.push_back(&p);
    for (const Param& p : kGlobalParams) rows.push_back(&p);
    return rows;
}

// A value within the row's range other than its default.
uint8_t otherValue(const Param& p) { return uint8_t((p.initial + 1) % (p.maximum() + 1)); }

// The units switch on their own mode constants, and the table names the
// same numbers for the song file, the plugin and the reference: a unit that
// renumbers a mode without the table (or the reverse) stops the build here.
struct UnitMode {
    // The table's list of names for one unit's modes, searched for the entry's value and label.
    std::span<const ModeName> modes;
    // The unit's own mode constant, the number the unit switches on.
    int32_t value;
    // The name the table must give that number, compared as text, so a renamed mode fails as
    // surely as a renumbered one.
    std::string_view label;
};
// Each entry pairs one unit constant with the table list that must name it; the lists are shared,
// so the six oscillator entries all search kOscModes.
constexpr UnitMode kUnitModes[] = {
    {kOscModes, kOscOff, "off"},
    {kOscModes, kOscTriangleSaw, "triangle/saw"},
    {kOscModes, kOscPulse, "pulse"},
    {kOscModes, kOscSine, "sine"},
    {kOscModes, kOscNoise, "noise"},
    {kOscModes, kOscPhaseMod, "phase modulation"},
    {kFilterModes, kFilterBypass, "bypass"},
    {kFilterModes, kFilterLowPass, "low-pass"},
    {kFilterModes, kFilterBandPass, "band-pass"},
    {kFilterModes, kFilterHighPass, "high-pass"},
    {kFilterModes, kFilterNotch, "notch"},
    {kFilterModes, kFilterPeak, "peak"},
    {kDistModes, kDistOff, "off"},
    {kDistModes, kDistOverdrive, "overdrive"},
    {kDistModes, kDistClip, "clip"},
    {kDistModes, kDistCrusher, "bit crusher"},
    {kDistModes, kDistDecimator, "decimator"},
    {kDistModes, kDistLowPass, "low-pass"},
    {kDistModes, kDistPeak, "peak"},
    {kLfoShapes, kLfoSaw, "saw"},
    {kLfoShapes, kLfoTriangle, "triangle"},
    {kLfoShapes, kLfoSquare, "square"},
    {kLfoShapes, kLfoSine, "sine"},
    {kLfoShapes, kLfoSampleHold, "sample and hold"},
};
// Runs at compile time through the static_assert below. For each entry it scans the whole span and
// succeeds only if some name has both the same value and the same label; the first entry with no
// such name makes the result false.
constexpr bool tableNamesEveryUnitMode() {
    for (const UnitMode& u : kUnitModes) {
        bool named = false;
        // The match is folded with || rather than a break, so the loop stays a plain constexpr
        // scan; one matching name is enough.
        for (const ModeName& m : u.modes) named = named || (m.value == u.value && std::string_view(m.label) == u.label);
        if (!named) return false;
    }
    return true;
}
static_assert(tableNamesEveryUnitMode(), "a unit's mode constant and the table's mode name disagree");

// The amount written into every modulation entry of the song, and read back as the second byte of
// each stored entry.
constexpr uint8_t kModAmount = 70;
// Polyphony is not a table row, so the song sets it by its own name and the compiler test checks
// its byte separately.
constexpr uint8_t kOtherPolyphony = 5;

// A song file giving every parameter its other value, and one modulation
// entry per source, source s into the parameter of byte s.
std::string everyParameterSong() {
    // Global rows are written by name, each with its other value, before any patch section.
    std::string t = "[globals]\n";
    for (const Param& p : kGlobalParams) t += std::string(p.nameView()) + " = " + std::to_string(otherValue(p)) + "\n";
    // The patch section gives program 0, which is the program looked up after compiling, and then
    // polyphony ahead of the patch rows.
    t += "[patch.all]\nprogram = 0\n" + std::string(kPolyphony.name) + " = " + std::to_string(kOtherPolyphony) + "\n";
    for (const Param& p : kPatchParams) t += std::string(p.nameView()) + " = " + std::to_string(otherValue(p)) + "\n";
    t += "mods = [\n";
    // Source s aims at kPatchParams[s], so the song needs at least as many patch rows as sources;
    // the stored destination byte then equals s, as the compiler test expects.
    for (int s = 0; s < ModSource::kCount; ++s)
        t += std::string("  { source = \"") + kModSources[s].name + "\", amount = " + std::to_string(kModAmount) +
             ", dest = \"" + kPatchParams[size_t(s)].c_str() + "\" },\n";
    return t + "]\n";
}

// Linear search by symbol over every plugin control; nullptr when no control has that symbol,
// which the plugin test asserts against.
const ControlInfo* controlNamed(std::string_view symbol) {
    for (int k = 0; k < kControlCount; ++k)
        if (symbol == controlInfo(k).symbol) return &controlInfo(k);
    return nullptr;
}

// The coefficient (cutoff) or damping of the distortion's filter, in its
// low-pass mode, with the row's byte and every other parameter at its default.
float distFilterReading(const Param& p, int byte, bool cutoff) {
    // The distortion's low-pass mode is the one named as the filter's.
    std::string_view filterLowPass;
    // The label of the filter's low-pass mode is taken from the filter's own table, so the
    // distortion's mode is chosen by name, not by a number shared with the filter.
    for (const ModeName& m : kFilterModes)
        if (m.value == kFilterLowPass) filterLowPass = m.label;
    uint8_t lowPass = 0;
    // Finds the distortion mode whose label matches; if none matches, lowPass stays 0.
    for (const ModeName& m : unitType(UnitKind::kDistortion).params[DistParam::kMode].modes)
        if (m.label == filterLowPass) lowPass = m.value;
    // p.index - p.slot is where the row's distortion unit begins, so adding kMode gives that same
    // unit's mode. For example, a row at index 40 in slot 2 has its unit begin at 38 and its mode
    // at 38 + DistParam::kMode.
    const int mode = p.index - p.slot + DistParam::kMode;
    const SvFilter* f = nullptr;
    auto voice = std::make_unique<Voice>();
    auto channel = std::make_unique<ChannelEffects>();
    std::vector<float> lines(2 * kChannelLineLength);
    auto rings = std::make_unique<CompressorRings>();
    // A voice row's index counts from the first patch row, while a channel row's index counts from
    // kFirstChannelParam; each branch fills its own array that way.
    if (p.section == Section::kVoice) {
        float params[kVoiceParamCount];
        // Every other parameter keeps its table default, so only the row's byte can change what
        // the filter holds.
        for (int i = 0; i < kVoiceParamCount; ++i) params[i] = kPatchParams[size_t(i)].initial;
        params[mode] = lowPass;
        // The row's byte is written after the mode; A and B are never the mode slot, so the forced
        // low-pass mode stands.
        params[p.index] = float(byte);
        voiceInit(*voice, SeedSource{true, 1});
        voiceSet(*voice, params, kRate44100);
        // Only the left filter is read; one side is enough to show the byte reaches the filter.
        f = &voice->dist.filterLeft;
    } else {
        float params[kChannelParamCount];
        for (int i = 0; i < kChannelParamCount; ++i)
            params[i] = kPatchParams[size_t(kFirstChannelParam) + size_t(i)].initial;
        params[mode] = lowPass;
        params[p.index] = float(byte);
        // The two halves of lines serve as the channel's two delay lines, each kChannelLineLength
        // long.
        initChannelEffects(*channel, lines.data(), lines.data() + kChannelLineLength, kChannelLineLength - 1, *rings);
        setChannelEffects(*channel, params, kRate44100);
        f = &channel->dist.filterLeft;
    }
    // Cutoff rows are compared on the filter's frequency and resonance rows on its damping.
    return cutoff ? f->freq : f->damping;
}

}  // namespace

TEST(ParamTable, TheEngineReadsEachRowIntoItsOwnUnit) {
    for (const Param* row : everyRow()) {
        const Param& p = *row;
        SCOPED_TRACE(p.c_str());
        // Each row is checked according to how its byte is measured: a mode byte, a byte whose
        // meaning depends on the mode, or a measured value.
        switch (p.param->measure) {
            case Measure::kMode:
                // The unit the row names takes every mode the row lists.
                for (const ModeName& m : p.param->modes) {
                    // A mode byte must reach the unit unchanged, so the value read for each listed
                    // mode equals its number.
                    const std::optional<ParamValue> v = paramValue(p, m.value);
                    ASSERT_TRUE(v);
                    EXPECT_EQ(v->value, m.value) << m.label;
                }
                break;
            case Measure::kNone: {
                // Only the distortion's A and B mean what its mode makes of
                // them: in a filter mode, cutoff and resonance.
                ASSERT_EQ(p.instance().kind, UnitKind::kDistortion);
                // Slot A is read as a cutoff, and slot B, the only other row allowed here, as a
                // damping.
                const bool cutoff = p.slot == DistParam::kA;
                ASSERT_TRUE(cutoff || p.slot == DistParam::kB);
                // Bytes 0 and 127 must leave different coefficients in the filter, so the byte
                // does reach the distortion's low-pass.
                EXPECT_NE(distFilterReading(p, 0, cutoff), distFilterReading(p, 127, cutoff));
                break;
            }
            default: {
                // A measured row passes the test if either part of the value moves between bytes 0
                // and 127.
                const std::optional<ParamValue> low = paramValue(p, 0), high = paramValue(p, 127);
                ASSERT_TRUE(low && high);
                EXPECT_TRUE(low->value != high->value || low->second != high->second);
                break;
            }
        }
    }
}

TEST(ParamTable, TheCompilerAndDecompilerSpellEveryRowAsTheTableDoes) {
    const CompileResult r = compileBank({"every.toml", everyParameterSong(), nullptr});
    ASSERT_TRUE(r.ok()) << r.diag.errors.front();
    SongLayout L;
    ASSERT_TRUE(parseSongImage(r.image.data(), L));
    // Program 0 is the patch that the song's patch.all section named.
    const uint8_t* patch = findPatch(L.patchMap, L.patchMapSize, 0);
    DecompiledSong d;
    std::string error;
    ASSERT_TRUE(decompileSong(r.image.data(), r.image.size(), "every.mid", d, error)) << error;
    for (const Param* row : everyRow()) {
        const Param& p = *row;
        SCOPED_TRACE(p.c_str());
        // Global rows are stored at their index in the globals block, and patch rows at their
        // patch byte in program 0's patch.
        const uint8_t stored = p.section == Section::kGlobal ? L.globals[p.index] : patch[p.patchByte()];
        EXPECT_EQ(stored, otherValue(p));
        const std::string line = std::string(p.nameView()) + " = " + std::to_string(otherValue(p));
        // The newlines on both sides keep a row from matching inside a longer name or a longer
        // number.
        EXPECT_NE(d.toml.find('\n' + line + '\n'), std::string::npos);
    }
    EXPECT_EQ(patch[kPolyphony.byte], kOtherPolyphony);
    // One stored entry for each source, as the song wrote them.
    ASSERT_EQ(patch[kModCountByte], ModSource::kCount);
    for (int s = 0; s < ModSource::kCount; ++s) {
        // Entries follow the patch header, each kModEntryBytes long, in the order the song listed
        // them.
        const uint8_t* entry = patch + kPatchHeaderBytes + kModEntryBytes * s;
        EXPECT_EQ(entry[0], s);
        EXPECT_EQ(entry[1], kModAmount);
        // The destination byte is the index of the patch row, here s, as the song aimed source s
        // at row s.
        EXPECT_EQ(entry[2], s);
        EXPECT_NE(d.toml.find(std::string("source = \"") + kModSources[s].name + "\""), std::string::npos) << s;
    }
}

TEST(ParamTable, ThePluginOffersEveryRowAsAControl) {
    int rows = 0;
    for (const Param* row : everyRow()) {
        const Param& p = *row;
        SCOPED_TRACE(p.c_str());
        // A row's name is also its control's symbol, so the lookup fails when the plugin spells a
        // row differently.
        const ControlInfo* c = controlNamed(p.nameView());
        ASSERT_NE(c, nullptr);
        ++rows;
        EXPECT_EQ(c->kind, p.section == Section::kGlobal ? ControlKind::kGlobal : ControlKind::kPatch);
        // Global controls address the globals by index; patch controls address the patch byte the
        // song file uses.
        EXPECT_EQ(c->index, p.section == Section::kGlobal ? p.index : p.patchByte());
        EXPECT_EQ(c->minimum, 0);
        EXPECT_EQ(c->maximum, p.maximum());
        EXPECT_EQ(c->initial, p.initial);
        // Equal data pointers show that the control's points are the table's own mode list, not a
        // copy of it.
        EXPECT_EQ(c->points.data(), p.param->modes.data());
        EXPECT_EQ(c->points.size(), p.param->modes.size());
    }
    const ControlInfo* poly = controlNamed(kPolyphony.name);
    ASSERT_NE(poly, nullptr);
    EXPECT_EQ(poly->index, kPolyphonyByte);
    EXPECT_EQ(poly->minimum, kPolyphony.minimum);
    EXPECT_EQ(poly->maximum, kPolyphony.maximum);
    EXPECT_EQ(poly->initial, kPolyphony.initial);
    // Every control is a row, polyphony or the edited program; a control beyond these three kinds
    // breaks the count.
    EXPECT_EQ(kControlCount, rows + 2);  // and the edited program
}

TEST(ParamTable, TheReferenceHasARowForEveryParameterSourceAndController) {
    const std::string page = parameterReference();
    for (const Param* row : everyRow()) {
        const Param& p = *row;
        SCOPED_TRACE(p.c_str());
        const std::string line = parameterRow(p);
        // The row must appear as a whole line of the page, bounded by newlines.
        EXPECT_NE(page.find('\n' + line + '\n'), std::string::npos);
        const int byte = p.section == Section::kGlobal ? p.index : p.patchByte();
        // The opening cells of a row: the name in backticks, the byte, the range 0..maximum and
        // the default, in that order.
        const std::string head = "| `" + std::string(p.nameView()) + "` | " + std::to_string(byte) + " | 0.." +
                                 std::to_string(p.maximum()) + " | " + std::to_string(p.initial) + " | ";
        EXPECT_EQ(line.substr(0, head.size()), head);
        // Each mode is listed as its number, a space and its name.
        for (const ModeName& m : p.param->modes)
            EXPECT_NE(line.find(std::to_string(m.value) + " " + m.label), std::string::npos) << m.label;
        // A measured row shows a value for each byte; a mode or a meaning that depends on the mode shows none.
        const bool measured = p.param->measure != Measure::kMode && p.param->measure != Measure::kNone;
        // The empty cell "|  |" appears only where no value per byte can be shown, that is, for a
        // mode byte or a byte whose meaning depends on the mode.
        EXPECT_EQ(line.find("|  |") == std::string::npos, measured) << line;
    }
    // Each modulation source is listed by name next to the number s used in the entries' source
    // byte.
    for (int s = 0; s < ModSource::kCount; ++s)
        EXPECT_NE(page.find("| `" + std::string(kModSources[s].name) + "` | " + std::to_string(s) + " | "),
                  std::string::npos)
            << s;
    for (const SpeechControlInfo& c : kSpeechControls)
        EXPECT_NE(page.find("| " + std::to_string(c.controller) + " | " + c.name + " | "), std::string::npos);
}

TEST(ParamTable, ModulationSourcesAreTheOnesTheVoiceAndChannelRead) {
    Voice v{};
    // The four outputs are distinct, so a source that reads the wrong envelope or LFO gives a
    // different number.
    v.env[0].output = 1.0f;
    v.env[1].output = 2.0f;
    v.lfo[0].output = 3.0f;
    v.lfo[1].output = 4.0f;
    EXPECT_EQ(voiceUnitOutput(v, ModSource::kEnv1), 1.0f);
    EXPECT_EQ(voiceUnitOutput(v, ModSource::kEnv2), 2.0f);
    EXPECT_EQ(voiceUnitOutput(v, ModSource::kLfo1), 3.0f);
    EXPECT_EQ(voiceUnitOutput(v, ModSource::kLfo2), 4.0f);

    // A channel parameter moves under exactly the sources the table says reach it.
    const int level = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kLevel);
    for (int s = 0; s < ModSource::kCount; ++s) {
        SCOPED_TRACE(kModSources[s].name);
        PatchData patch;
        for (int i = 0; i < kChannelParamCount; ++i)
            patch.channel[size_t(i)] = kPatchParams[size_t(kFirstChannelParam) + size_t(i)].initial;
        patch.maxPolyphony = kPolyphony.initial;
        // Source s at full amount 127, aimed at the channel level.
        patch.mods = {{uint8_t(s), 127, uint8_t(kFirstChannelParam + level)}};
        const std::vector<uint8_t> map = writePatchMap({patch});
        auto e = std::make_unique<Engine>();
        initEngine(*e, map.data(), 44100, uint32_t(map.size()));
        // Control changes on the first MIDI channel set controllers 1 through 7 to 10 before the
        // channel's parameters are updated.
        const uint8_t controllers[] = {0xB0, 1,    10, 0xB0, 2,    10, 0xB0, 3,    10, 0xB0, 4,
                                       10,   0xB0, 5,  10,   0xB0, 6,  10,   0xB0, 7,  10,   0xFD};
        processEvents(*e, controllers);
        updateChannelParams(*e, 0);
        // The level leaves its patch value exactly when modulatesChannel says source s reaches a
        // channel parameter.
        EXPECT_EQ(e->s.channelParams[0][level] != float(patch.channel[size_t(level)]), modulatesChannel(s));
    }
}

TEST(ParamTable, SpeechControllersSplitTextsFromSpeedWhereTheTableSays) {
    // Below kSpeechTextLimit the byte selects a text, so there is no speed value; at the limit the
    // speed is 0, and above it the speed is positive.
    EXPECT_FALSE(speechControlValue(SpeechControl::kTextOrSpeed, kSpeechTextLimit - 1));
    EXPECT_EQ(speechControlValue(SpeechControl::kTextOrSpeed, kSpeechTextLimit), 0.0);
    EXPECT_GT(*speechControlValue(SpeechControl::kTextOrSpeed, kSpeechTextLimit + 1), 0.0);
    // The middle byte 64 leaves the formant shift at a factor of 1.
    EXPECT_EQ(speechControlValue(SpeechControl::kFormantShift, 64), 1.0);
    EXPECT_FALSE(speechControlValue(SpeechControl::kTextOrSpeed - 1, 64));
}
