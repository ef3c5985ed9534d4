#include "tools/common/param_reference.h"

#include <cmath>
#include <cstdio>

#include "synth/engine/param_values.h"
#include "synth/speech/phonemes.h"

namespace playtune {

namespace {

// Three significant digits in fixed notation, without a minus on zero.
std::string significant(double v) {
    if (std::fabs(v) < 5e-5) return "0";
    const double a = std::fabs(v);
    const int decimals = a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : a >= 0.1 ? 3 : 4;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string printed(const char* format, double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string signedSignificant(double v) {
    const std::string s = significant(v);
    return s[0] == '-' || s == "0" ? s : std::string("+") + s;
}

std::string decibelText(double db) {
    if (std::isinf(db)) return db < 0 ? "-inf dB" : "+inf dB";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.1f dB", db);
    return std::string(buf) == "-0.0 dB" ? "+0.0 dB" : buf;
}

std::string timeText(double ms) {
    if (ms >= 1000.0) return significant(ms / 1000.0) + " s";
    return significant(ms) + " ms";
}

std::string modeLabel(const Param& p, double value) {
    for (const ModeName& m : p.param->modes)
        if (double(m.value) == value) return m.label;
    return significant(value);
}

std::string valueText(const Param& p, const ParamValue& v) {
    switch (p.param->measure) {
        case Measure::kMode: return modeLabel(p, v.value);
        case Measure::kPan: return std::string("L ") + decibelText(v.value) + ", R " + decibelText(v.second);
        case Measure::kSemitones: return printed("%+g st", v.value);
        case Measure::kCents: return printed("%+.1f cents", v.value);
        case Measure::kCycleShare: return printed("%.1f %%", v.value);
        case Measure::kDecibels: return decibelText(v.value);
        case Measure::kHertz:
            if (std::isinf(v.value)) return "none";
            if (v.value >= 1000.0) return significant(v.value / 1000.0) + " kHz";
            return significant(v.value) + " Hz";
        case Measure::kQuality: return std::isinf(v.value) ? "Q inf" : std::string("Q ") + significant(v.value);
        case Measure::kMilliseconds: return timeText(v.value);
        case Measure::kSeconds: return timeText(v.value * 1000.0);
        case Measure::kDbPerSecond: return signedSignificant(v.value) + " dB/s";
        case Measure::kDegrees: return significant(v.value) + "°";
        case Measure::kFactor: return significant(v.value);
        case Measure::kWeights: return significant(v.value) + " / " + significant(v.second);
        case Measure::kSwing: return signedSignificant(v.value) + " .. " + signedSignificant(v.second);
        case Measure::kNone: break;
    }
    return "";
}

std::string modeList(const Param& p) {
    std::string s;
    for (const ModeName& m : p.param->modes)
        s += std::string(s.empty() ? "" : ", ") + std::to_string(m.value) + " " + m.label;
    return s;
}

std::string rangeText(int low, int high) { return std::to_string(low) + ".." + std::to_string(high); }

constexpr const char* kTableHead =
    "| Name | Byte | Range | Default | Meaning | 0 | 32 | 64 | 96 | 127 |\n"
    "|---|---|---|---|---|---|---|---|---|---|\n";

void section(std::string& out, Section s) {
    const std::span<const UnitInstance> units = sectionUnits(s);
    const std::span<const Param> rows =
        s == Section::kGlobal
            ? std::span<const Param>(kGlobalParams)
            : std::span<const Param>(kPatchParams)
                  .subspan(s == Section::kVoice ? 0 : kFirstChannelParam, size_t(sectionParamCount(s)));
    for (size_t u = 0; u < units.size(); ++u) {
        const UnitInstance& inst = units[u];
        out += "\n### " + std::string(inst.title) + "\n\n";
        // The unit's description once, at its first instance in the section.
        size_t first = 0;
        while (units[first].kind != inst.kind) ++first;
        if (first == u) out += std::string(unitType(inst.kind).what) + "\n\n";
        else out += "As " + std::string(units[first].title) + ".\n\n";
        out += kTableHead;
        for (const Param& p : rows)
            if (p.unit == u) out += parameterRow(p) + "\n";
    }
}

void modulation(std::string& out) {
    out +=
        "\n## Modulation\n\n"
        "A patch's `mods` list adds sources to parameters once per internal frame (2.9 ms), in order: "
        "each entry `{ source, amount, dest }` adds source x (amount - 64) / 64 to the parameter `dest` "
        "(any name of the voice and channel tables above, or its byte), and the sum is held to 0..128 "
        "after each entry. An amount of 64 does nothing, 0 subtracts the whole source, 127 adds "
        "0.984 of it. Destinations from " +
        std::to_string(kPatchParamCount) + " up do nothing.\n\n";
    out += "| Source | Byte | What it gives | Channel parameters |\n|---|---|---|---|\n";
    for (int s = 0; s < ModSource::kCount; ++s)
        out += "| `" + std::string(kModSources[s].name) + "` | " + std::to_string(s) + " | " + kModSources[s].meaning +
               " | " + (modulatesChannel(s) ? "yes" : "no") + " |\n";
    out += "\nVoice parameters take every source; channel parameters only the controllers.\n";
}

void singing(std::string& out) {
    out +=
        "\n## The singing channel\n\n"
        "MIDI channel " +
        std::to_string(kSingingChannel + 1) +
        " sings the song's `[speech]` texts: its voices give the sound, which the formant synthesizer "
        "filters into phonemes. The text runs on by itself, one speech step at a time, and waits where it "
        "says so. Two controllers on this channel steer it:\n\n"
        "| Controller | Name | What it does | 0 | 32 | 64 | 96 | 127 |\n|---|---|---|---|---|---|---|---|\n";
    for (const SpeechControlInfo& c : kSpeechControls) {
        out += "| " + std::to_string(c.controller) + " | " + c.name + " | " + c.meaning + " |";
        for (int b : kReferenceBytes) {
            const std::optional<double> v = speechControlValue(c.controller, b);
            if (!v) out += std::string(" text ") + std::to_string(b) + " |";
            else if (c.controller == SpeechControl::kTextOrSpeed)
                out += std::string(" ") + timeText(*v) + " per step |";
            else out += std::string(" x") + significant(*v) + " |";
        }
        out += "\n";
    }
    out +=
        "\n### Text syntax\n\n"
        "A text is read byte by byte; letters in either case.\n\n"
        "| Bytes | Meaning |\n|---|---|\n"
        "| a phoneme name | that phoneme (below); the longest name that fits is taken: `sh` is one phoneme |\n"
        "| digits before a name | its duration multiplied by that number (none or 0: once): `3ah` |\n"
        "| `!` | wait for the next note on on the singing channel |\n"
        "| `_` | wait for the next note off on the singing channel |\n"
        "| any other byte, space included | a short pause |\n"
        "| the end | start the text again from its beginning |\n\n"
        "A text must not end with digits. Every `!` takes one note: `!hehl!low` sings \"hello\" on two notes.\n";
    out +=
        "\n### Phonemes\n\n"
        "| Name | As in | Name | As in | Name | As in | Name | As in |\n|---|---|---|---|---|---|---|---|\n";
    constexpr int kColumns = 4;
    const int rows = (kPhonemeCount + kColumns - 1) / kColumns;
    for (int r = 0; r < rows; ++r) {
        out += "|";
        for (int c = 0; c < kColumns; ++c) {
            const int i = c * rows + r;
            if (i >= kPhonemeCount || i == kPausePhoneme) {
                out += " | |";
                continue;
            }
            out += " `" + std::string(kPhonemes[i].name) + "` | " + kPhonemeExamples[i] + " |";
        }
        out += "\n";
    }
}

}  // namespace

std::string parameterRow(const Param& p) {
    const int byte = p.section == Section::kGlobal ? p.index : p.patchByte();
    std::string meaning = p.param->meaning;
    if (!p.param->modes.empty()) meaning += std::string(" Modes: ") + modeList(p) + ".";
    std::string row = std::string("| `") + std::string(p.nameView()) + "` | " + std::to_string(byte) + " | " +
                      rangeText(0, p.maximum()) + " | " + std::to_string(p.initial) + " | " + meaning + " |";
    for (int b : kReferenceBytes) {
        std::optional<ParamValue> v;
        if (p.param->measure != Measure::kMode) v = paramValue(p, b);
        row += ' ';
        if (v) row += valueText(p, *v);
        row += " |";
    }
    return row;
}

std::string parameterReference() {
    std::string out =
        "# Parameter reference\n\n"
        "<!-- Generated by `playtune-dump --params` from the parameter table (synth/params/param_table.h). "
        "Do not edit: `playtune-dump --params > docs/parameters.md` rewrites it, and ctest checks it. -->\n\n"
        "Every sound a song makes is set by bytes: the patches' voice and channel parameters, and the global "
        "parameters of the song's effects. A song file names them (`docs/songs.md`): `[patch.NAME]` tables take "
        "the voice and channel parameters, `[globals]` the global ones. Each is a byte, 0..127; a parameter the "
        "file leaves out gets its default.\n\n"
        "The five value columns give what the engine makes of the bytes 0, 32, 64, 96 and 127, worked out by "
        "its own code at 44100 Hz with every other parameter of the table at its default. Times marked "
        "\"to -60 dB\" are those of an exponential fall; Q is the resonance as 1 / damping. Modulation "
        "(below) may move a parameter anywhere in 0..128; bytes 128..255 in a song file are taken as they "
        "stand, outside the range the sound was designed for.\n";
    out += std::string("\n## Voice parameters (patch bytes 0..") + std::to_string(kVoiceParamCount - 1) +
           ")\n\n"
           "Every note plays on one of 32 voices: three oscillators, two filters, a distortion, two envelopes "
           "and two LFOs, added into its channel.\n";
    section(out, Section::kVoice);
    out += "\n### polyphony\n\n" + std::string(kTableHead) + "| `" + kPolyphony.name + "` | " +
           std::to_string(kPolyphony.byte) + " | " + rangeText(kPolyphony.minimum, kPolyphony.maximum) + " | " +
           std::to_string(kPolyphony.initial) + " | " + kPolyphony.meaning + " | | | | | |\n";
    out += std::string("\n## Channel parameters (patch bytes ") + std::to_string(kFirstChannelParam) + ".." +
           std::to_string(kPatchParamCount - 1) +
           ")\n\nEach of the 16 channels runs its voices through a compressor, the equaliser, then distortion "
           "and delay in the order the patch says, and sends the result to the mix and the global effects.\n";
    section(out, Section::kChannel);
    out += std::string("\n## Global parameters (`[globals]`, the song's ") + std::to_string(kGlobalParamCount) +
           " global bytes)\n\nThe reverb and the delay take the channels' sends; their returns and the channels "
           "pass the master filters and the master compressor. Set once per song.\n";
    section(out, Section::kGlobal);
    modulation(out);
    singing(out);
    return out;
}

}  // namespace playtune
