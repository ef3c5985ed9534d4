#include "songformat/song_decompiler.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "songformat/song_image.h"
#include "songformat/midi_file.h"
#include "synth/params/param_table.h"
#include "songformat/song_compiler.h"
#include "songformat/song_timing.h"

namespace playtune {

namespace {

constexpr uint8_t kNoteOffVelocity = 64;       // release velocity of written note offs (the compiler drops it)
constexpr uint32_t kMaxMidiDivision = 0x7FFF;  // bit 15 of a MIDI division selects SMPTE time
constexpr int kMaxDenominatorPower = 7;        // 2^7 = 128, the largest denominator byte a power fits

// TOML basic string with the escapes the format requires; false if the bytes are not UTF-8.
bool tomlString(const std::string& s, std::string& out) {
    out.assign(1, '"');
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= s.size()) return false;
        if (extra > 0) {
            for (int k = 1; k <= extra; ++k)
                if ((static_cast<unsigned char>(s[i + size_t(k)]) & 0xC0) != 0x80) return false;
            out.append(s, i, size_t(extra) + 1);
            i += size_t(extra) + 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            out += buf;
        } else {
            out += char(c);
        }
        ++i;
    }
    out += '"';
    return true;
}

struct Fail {
    std::string& error;
    bool operator()(const std::string& what) {
        error = what;
        return false;
    }
};

// Decoded records of one lane: absolute tick and up to two values.
struct Record {
    uint32_t tick;
    uint8_t a, b;
};

std::vector<Record> decodeLane(const LaneLocation& lane, int valueColumns) {
    std::vector<Record> out;
    uint32_t tick = 0;
    uint8_t acc[2] = {0, 0};
    const uint32_t n = lane.count;
    for (uint32_t i = 0; i < n; ++i) {
        tick += readTime24(lane.data + i, n);
        for (int j = 0; j < valueColumns; ++j) acc[j] = uint8_t(acc[j] + lane.data[(3 + j) * size_t(n) + i]);
        out.push_back({tick, acc[0], acc[1]});
    }
    return out;
}

// Bytes as hex, 32 to a line, in a multi-line literal string.
std::string hexString(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "\"\"\"";
    for (size_t i = 0; i < n; ++i) {
        if (i % 32 == 0) out += "\n";
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 15];
    }
    return out + "\"\"\"";
}

// The patches when the map has the compiler's layout (offset table, then
// the patches back to back in program order, nothing behind), or nothing.
std::optional<std::vector<PatchData>> patchesInCompilerLayout(const uint8_t* pm, uint32_t M) {
    std::vector<PatchData> patches;
    if (M == 0) return patches;
    if (M < 4) return std::nullopt;
    const uint32_t first = readWord(pm);
    if (first % 4 != 0 || first == 0 || first > M) return std::nullopt;
    for (uint32_t p = 0, pos = first; p < first / 4; ++p) {
        if (readWord(pm + 4 * p) != pos || M - pos < kPatchHeaderBytes) return std::nullopt;
        const uint8_t* patch = pm + pos;
        const uint32_t size = kPatchHeaderBytes + kModEntryBytes * uint32_t(patch[kModCountByte]);
        if (M - pos < size) return std::nullopt;
        PatchData d;
        std::copy(patch, patch + kFirstChannelParam, d.voice.begin());
        std::copy(patch + kFirstChannelParam, patch + kPatchParamCount, d.channel.begin());
        d.maxPolyphony = patch[kPolyphonyByte];
        for (const uint8_t* m = patch + kPatchHeaderBytes; m < patch + size; m += kModEntryBytes)
            d.mods.push_back({m[0], m[1], m[2]});
        patches.push_back(std::move(d));
        pos += size;
    }
    if (writePatchMap(patches) != std::vector<uint8_t>(pm, pm + M)) return std::nullopt;
    return patches;
}

// The texts when the speech section (size word and all behind it) is what the
// compiler writes for them, each a string a song file can hold; or nothing.
std::optional<std::vector<std::string>> textsInCompilerLayout(const SongLayout& L, const uint8_t* end,
                                                              const uint8_t* imageEnd) {
    std::vector<std::string> texts;
    if (L.speechBlock) {
        const uint32_t count = readWord(L.speechBlock);
        for (uint32_t i = 0; i < count; ++i) {
            std::string t = L.speechTexts[i], quoted;
            if (!tomlString(t, quoted) || textEndsWithDigits(t)) return std::nullopt;
            texts.push_back(std::move(t));
        }
    }
    std::vector<uint8_t> section;
    try {
        section = writeSpeechSection(texts);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    if (section != std::vector<uint8_t>(end, imageEnd)) return std::nullopt;
    return texts;
}

std::string modEntry(const ModData& m) {
    const std::string source =
        m.source < ModSource::kCount ? std::string("\"") + kModSources[m.source].name + "\"" : std::to_string(m.source);
    const std::string dest =
        m.dest < kPatchParamCount ? std::string("\"") + kPatchParams[m.dest].c_str() + "\"" : std::to_string(m.dest);
    return "{ source = " + source + ", amount = " + std::to_string(m.amount) + ", dest = " + dest + " }";
}

// The programs the compiler wants a patch for: every program a channel
// selects, and program 0 where notes come before a channel's first program change.
std::vector<bool> programsPlayed(const SongLayout& L) {
    std::vector<bool> played(256);
    for (const ChannelLayout& ch : L.channels) {
        if (ch.lanes[kNoteLane].count == 0) continue;
        const std::vector<Record> programs = decodeLane(ch.lanes[kProgramLane], 1);
        for (const Record& r : programs) played[r.a] = true;
        const uint32_t firstNote = decodeLane(ch.lanes[kNoteLane], 2).front().tick;
        if (programs.empty() || firstNote < programs.front().tick) played[0] = true;
    }
    return played;
}

bool programsHavePatches(const std::vector<bool>& played, size_t patchCount) {
    for (size_t p = patchCount; p < played.size(); ++p)
        if (played[p]) return false;
    return true;
}

uint8_t patchParam(const PatchData& d, int i) {
    return i < kFirstChannelParam ? d.voice[size_t(i)] : d.channel[size_t(i - kFirstChannelParam)];
}

// What the compiler makes of a patch the song file leaves out.
bool isDefaultPatch(const PatchData& d) {
    if (d.maxPolyphony != kPolyphony.initial || !d.mods.empty()) return false;
    for (int i = 0; i < kPatchParamCount; ++i)
        if (patchParam(d, i) != kPatchParams[size_t(i)].initial) return false;
    return true;
}

// A [patch.NAME] table with the keys that differ from the defaults.
std::string patchTable(const PatchData& d, size_t program) {
    std::string t = "\n[patch.program" + std::to_string(program) + "]\nprogram = " + std::to_string(program) + "\n";
    if (d.maxPolyphony != kPolyphony.initial)
        t += std::string(kPolyphony.name) + " = " + std::to_string(d.maxPolyphony) + "\n";
    for (int i = 0; i < kPatchParamCount; ++i) {
        const uint8_t v = patchParam(d, i);
        const Param& p = kPatchParams[size_t(i)];
        if (v != p.initial) t += std::string(p.nameView()) + " = " + std::to_string(v) + "\n";
    }
    if (!d.mods.empty()) {
        t += "mods = [";
        for (const ModData& m : d.mods) t += "\n  " + modEntry(m) + ",";
        t += "\n]\n";
    }
    return t;
}

std::vector<TempoEvent> tempoRecords(const SongLayout& L) {
    const uint32_t T = L.tempoCount;
    const uint8_t* base = L.tempoTrack;
    std::vector<TempoEvent> records;
    uint32_t tick = 0;
    for (uint32_t i = 0; i < T; ++i) {
        tick += readTime24(base + i, T);
        records.push_back({tick, readWord(base + 3 * size_t(T) + 4 * size_t(i)), base[7 * size_t(T) + i],
                           base[8 * size_t(T) + i], base[9 * size_t(T) + i]});
    }
    return records;
}

// The image's event times, for finding the MIDI times they were placed from.
SongData eventTimes(const SongLayout& L) {
    SongData s;
    s.ticksPerQuarter = L.ticksPerQuarter;
    s.tempos = tempoRecords(L);
    for (int c = 0; c < 16; ++c) {
        const ChannelLayout& ch = L.channels[c];
        if (ch.lanes[kNoteLane].count == 0) continue;
        for (const Record& r : decodeLane(ch.lanes[kNoteLane], 2)) s.channels[c].notes.push_back({r.tick, r.a, r.b});
        for (const Record& r : decodeLane(ch.lanes[kProgramLane], 1)) s.channels[c].programs.push_back({r.tick, r.a});
        for (const Record& r : decodeLane(ch.lanes[kBendLane], 2)) s.channels[c].bends.push_back({r.tick, r.a, r.b});
        for (int k = 0; k < 7; ++k)
            for (const Record& r : decodeLane(ch.lanes[kControllerLane1 + k], 1))
                s.channels[c].controllers[k].push_back({r.tick, r.a});
    }
    return s;
}

// Writes the two files with the MIDI times (or, without them, the image's
// ticks as written) and checks that they compile to the image's bytes.
bool decompileWith(const uint8_t* image, size_t size, const SongLayout& L, const MidiTimes* times,
                   const std::string& midiName, DecompiledSong& out, std::string& error) {
    Fail fail{error};
    std::string raw;  // the [raw] table's lines, for what the named form cannot hold
    auto midiTick = [times](uint32_t tick) { return times ? times->midiTick(tick) : tick; };

    MidiFile midi;
    midi.format = 1;
    midi.division = uint16_t(times ? times->division : L.ticksPerQuarter);
    if (!times && L.ticksPerQuarter > kMaxMidiDivision) {
        midi.division = kMaxMidiDivision;
        raw += "ticksPerQuarter = " + std::to_string(L.ticksPerQuarter) + "\n";
    }
    uint32_t lastTick = 0;

    // Tempo track: every record becomes a tempo and a time-signature event at
    // its tick, when the compiler maps those events back to the same records.
    MidiTrack tempoTrack;
    {
        std::vector<TempoEvent> records = tempoRecords(L);
        bool expressible = true;
        for (TempoEvent& r : records) {
            lastTick = std::max(lastTick, r.tick);
            r.tick = midiTick(r.tick);
            int power = 0;
            while (power < 8 && (1u << power) != r.denominator) ++power;
            if (r.usPerQuarter > 0xFFFFFF || power > kMaxDenominatorPower) {
                expressible = false;
                continue;
            }
            tempoTrack.events.push_back(midiTempo(r.tick, r.usPerQuarter));
            tempoTrack.events.push_back(midiTimeSignature(r.tick, r.numerator, uint8_t(power), r.third));
        }
        if (expressible) {
            MidiFile tempoOnly;
            tempoOnly.tracks.push_back(tempoTrack);
            SongData mapped;
            Diagnostics diag;
            expressible = mapMidiToSong(tempoOnly, "tempo", mapped, diag) && mapped.tempos.size() == records.size();
            for (size_t i = 0; expressible && i < records.size(); ++i) {
                const TempoEvent &a = mapped.tempos[i], &b = records[i];
                expressible = a.tick == b.tick && a.usPerQuarter == b.usPerQuarter && a.numerator == b.numerator &&
                              a.denominator == b.denominator && a.third == b.third;
            }
        }
        if (!expressible) {
            tempoTrack.events.clear();
            raw += "tempo = [";
            for (const TempoEvent& r : records)
                raw += "\n  [" + std::to_string(r.tick) + ", " + std::to_string(r.usPerQuarter) + ", " +
                       std::to_string(r.numerator) + ", " + std::to_string(r.denominator) + ", " +
                       std::to_string(r.third) + "],";
            raw += records.empty() ? "]\n" : "\n]\n";
        }
    }
    midi.tracks.push_back(std::move(tempoTrack));

    for (int c = 0; c < 16; ++c) {
        const ChannelLayout& ch = L.channels[c];
        if (ch.lanes[kNoteLane].count == 0) continue;
        struct Timed {
            uint32_t tick;
            MidiEvent e;
        };
        std::vector<Timed> events;
        // Lanes in the scheduler's order within a tick: program, controllers, bend, notes.
        // The checked loader has made sure every value is a 7-bit data byte.
        const int order[kLaneCount] = {kProgramLane, 3, 4, 5, 6, 7, 8, 9, kBendLane, kNoteLane};
        for (int lane : order) {
            const int columns = lane == kNoteLane || lane == kBendLane ? 2 : 1;
            for (const Record& r : decodeLane(ch.lanes[lane], columns)) {
                MidiEvent e;
                e.tick = midiTick(r.tick);
                if (lane == kNoteLane) {
                    e.status = uint8_t((r.b ? 0x90 : 0x80) | c);
                    e.data1 = r.a;
                    e.data2 = r.b ? r.b : kNoteOffVelocity;
                } else if (lane == kProgramLane) {
                    e.status = uint8_t(0xC0 | c);
                    e.data1 = r.a;
                } else if (lane == kBendLane) {
                    e.status = uint8_t(0xE0 | c);
                    e.data1 = r.a;
                    e.data2 = r.b;
                } else {
                    e.status = uint8_t(0xB0 | c);
                    e.data1 = uint8_t(lane - kControllerLane1 + 1);
                    e.data2 = r.a;
                }
                events.push_back({e.tick, e});
                lastTick = std::max(lastTick, r.tick);
            }
        }
        std::stable_sort(events.begin(), events.end(), [](const Timed& x, const Timed& y) { return x.tick < y.tick; });
        MidiTrack track;
        for (Timed& t : events) track.events.push_back(std::move(t.e));
        midi.tracks.push_back(std::move(track));
    }
    out.midi = writeMidi(midi);

    // The TOML file.
    std::string t = "# Song file written by playtune-decompile; playtune-compile rebuilds the image from it.\n";
    std::string quoted;
    if (!tomlString(midiName, quoted)) return fail("the MIDI file name is not UTF-8");
    t += "midi = " + quoted + "\n";
    if (L.songLength != lastTick) t += "songLength = " + std::to_string(L.songLength) + "\n";

    std::string globals;
    for (const Param& g : kGlobalParams)
        if (L.globals[g.index] != g.initial)
            globals += std::string(g.nameView()) + " = " + std::to_string(L.globals[g.index]) + "\n";
    if (!globals.empty()) t += "\n[globals]\n" + globals;
    if (L.globalsSize > kGlobalParamCount) {
        raw += "globalsExtra = [";
        for (uint32_t g = kGlobalParamCount; g < L.globalsSize; ++g)
            raw += (g > kGlobalParamCount ? ", " : "") + std::to_string(L.globals[g]);
        raw += "]\n";
    }

    // Patch map: named patches when it has the compiler's layout and covers
    // every program the channels select; otherwise its bytes as they stand.
    const std::optional<std::vector<PatchData>> patches = patchesInCompilerLayout(L.patchMap, L.patchMapSize);
    const std::vector<bool> played = programsPlayed(L);
    if (patches && programsHavePatches(played, patches->size())) {
        // A program left out between others gets the default patch again;
        // one a channel plays, and the last (which sets the map's length), is written.
        for (size_t p = 0; p < patches->size(); ++p)
            if (!isDefaultPatch((*patches)[p]) || played[p] || p + 1 == patches->size())
                t += patchTable((*patches)[p], p);
    } else {
        raw += "patchMap = " + hexString(L.patchMap, L.patchMapSize) + "\n";
    }

    // Speech: the texts when they give the same bytes, else the section as it stands.
    const uint8_t* speechWord = L.patchMap + L.patchMapSize;
    const std::optional<std::vector<std::string>> texts = textsInCompilerLayout(L, speechWord, image + size);
    if (!texts) {
        raw += "speech = " + hexString(speechWord, size_t(image + size - speechWord)) + "\n";
    } else if (!texts->empty()) {
        t += "\n[speech]\ntexts = [\n";
        for (const std::string& text : *texts) {
            tomlString(text, quoted);
            t += "  " + quoted + ",\n";
        }
        t += "]\n";
    }
    if (!times) raw += "ticksAsWritten = true\n";
    if (!raw.empty()) t += "\n# Parts of the image that the MIDI file and the names above cannot hold.\n[raw]\n" + raw;
    out.toml = std::move(t);

    // Rebuild in memory: the files are only good if they give the same bytes.
    const std::string tomlName = "decompiled.toml";
    SongSource src{tomlName, out.toml, [&](const std::string& path, std::vector<uint8_t>& bytes, std::string& err) {
                       if (path != midiName) {
                           err = "not the decompiled MIDI file";
                           return false;
                       }
                       bytes = out.midi;
                       return true;
                   }};
    CompileResult r = compileSong(src);
    if (!r.ok()) return fail("the decompiled files do not compile: " + r.diag.errors.front());
    if (r.image.size() != size || !std::equal(r.image.begin(), r.image.end(), image)) {
        size_t i = 0;
        while (i < std::min(size, r.image.size()) && r.image[i] == image[i]) ++i;
        return fail(
            "the image cannot be expressed exactly as a MIDI file and a song file: the rebuilt image differs at byte " +
            std::to_string(i) + " (" + std::to_string(r.image.size()) + " bytes rebuilt, " + std::to_string(size) +
            " in the image)");
    }
    return true;
}

}  // namespace

std::optional<MidiTimes> imageMidiTimes(const SongLayout& L) { return recoverMidiTimes(eventTimes(L)); }

bool decompileSong(const uint8_t* image, size_t size, const std::string& midiName, DecompiledSong& out,
                   std::string& error) {
    if (!checkSongImage(image, size, error)) return false;
    SongLayout L;
    if (!parseSongImage(image, L)) return Fail{error}("the image does not parse");
    // A song compiled from MIDI comes back on its own division and tempo map;
    // any other image keeps its ticks as they stand.
    const std::optional<MidiTimes> times = imageMidiTimes(L);
    if (times && decompileWith(image, size, L, &*times, midiName, out, error)) return true;
    return decompileWith(image, size, L, nullptr, midiName, out, error);
}

}  // namespace playtune
