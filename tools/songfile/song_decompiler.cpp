/*
 * Turns a checked song image back into a format-1 MIDI file and a TOML song file, then proves the
 * pair by compiling it again in memory and comparing the result byte for byte with the image. The
 * layout from parseSongImage drives every step: tempo records become tempo and time-signature
 * events, decodeLane turns each channel's lanes into MIDI events, and the globals, patch map and
 * speech texts become TOML tables. Any value or layout that the two files cannot express is
 * refused through Fail with one line in error.
 */
#include "tools/songfile/song_decompiler.h"

#include <algorithm>
#include <cstdio>

#include "player/song_image.h"
#include "tools/songfile/midi_file.h"
#include "tools/songfile/param_names.h"
#include "tools/songfile/song_compiler.h"

namespace playtune {

namespace {

constexpr int kMaxVoices = 32;
constexpr uint8_t kNoteOffVelocity = 64;  // release velocity of written note offs (the compiler drops it)

// TOML basic string with the escapes the format requires; false if the bytes are not UTF-8.
bool tomlString(const std::string& s, std::string& out) {
    out = "\"";
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Number of continuation bytes the lead byte announces: 0 for ASCII, 1 to 3 for 110xxxxx,
        // 1110xxxx and 11110xxx leads, and -1 for a stray continuation byte or an invalid lead.
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // Also rejects a sequence cut off by the end of the string: for a two-byte lead at the
        // last index, i + 1 equals the size.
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

// Stores the message in the shared error and returns false, so each check can end with return
// fail(...).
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

// Rebuilds absolute records from a lane stored column by column, with count records per column:
// time deltas are read through readTime24, and value column j starts at byte (3 + j) * count.
// Values are deltas too, summed into acc with byte wraparound, so stored values of 250 and then 10
// decode to 250 and then 4.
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

const char* const kLaneNames[kLaneCount] = {"note",         "program",      "bend",         "controller 1",
                                            "controller 2", "controller 3", "controller 4", "controller 5",
                                            "controller 6", "controller 7"};

}  // namespace

bool decompileSong(const uint8_t* image, size_t size, const std::string& midiName, DecompiledSong& out,
                   std::string& error) {
    Fail fail{error};
    if (!checkSongImage(image, size, error)) return false;
    SongLayout L;
    if (!parseSongImage(image, L)) return fail("the image does not parse");
    // A MIDI header's division is a 15-bit field, because its top bit switches it to SMPTE timing.
    if (L.ticksPerQuarter > 0x7FFF)
        return fail("ticksPerQuarter " + std::to_string(L.ticksPerQuarter) +
                    " does not fit a MIDI file's division (at most 32767)");

    MidiFile midi;
    midi.format = 1;
    midi.division = uint16_t(L.ticksPerQuarter);
    // Latest tick of any tempo or channel record; songLength goes into the TOML only when it
    // differs from this.
    uint32_t lastTick = 0;

    // Tempo track: every record becomes a tempo and a time-signature event at its tick.
    MidiTrack tempoTrack;
    {
        // Tempo records are stored column by column like the lanes: time deltas first, then T
        // four-byte microsecond words at 3T, then the numerator, denominator and a third byte at
        // 7T, 8T and 9T.
        const uint32_t T = L.tempoCount;
        const uint8_t* base = L.tempoTrack;
        uint32_t tick = 0;
        for (uint32_t i = 0; i < T; ++i) {
            tick += readTime24(base + i, T);
            const uint32_t us = readWord(base + 3 * size_t(T) + 4 * size_t(i));
            const uint8_t num = base[7 * size_t(T) + i], den = base[8 * size_t(T) + i], third = base[9 * size_t(T) + i];
            if (us > 0xFFFFFF)
                return fail("tempo record " + std::to_string(i) + " has " + std::to_string(us) +
                            " microseconds per quarter note, over the 16777215 a MIDI tempo event holds");
            // Finds the exponent that MIDI stores in place of the denominator: a denominator of 8
            // gives power 3, while a denominator that is not a power of two up to 128, 0 included,
            // leaves power at 8.
            int power = 0;
            while (power < 8 && (1u << power) != den) ++power;
            if (power == 8)
                return fail("tempo record " + std::to_string(i) + " has time-signature denominator " +
                            std::to_string(den) + ", which is not a power of two");
            tempoTrack.events.push_back(midiTempo(tick, us));
            tempoTrack.events.push_back(midiTimeSignature(tick, num, uint8_t(power), third));
            lastTick = std::max(lastTick, tick);
        }
    }
    midi.tracks.push_back(std::move(tempoTrack));

    for (int c = 0; c < 16; ++c) {
        const ChannelLayout& ch = L.channels[c];
        // A channel with no note records gets no track, and none of its other lanes is read.
        if (ch.lanes[kNoteLane].count == 0) continue;
        struct Timed {
            uint32_t tick;
            MidiEvent e;
        };
        std::vector<Timed> events;
        // Lanes in the scheduler's order within a tick: program, controllers, bend, notes.
        const int order[kLaneCount] = {kProgramLane, 3, 4, 5, 6, 7, 8, 9, kBendLane, kNoteLane};
        for (int lane : order) {
            // Notes and bend carry two values each (key and velocity, or the two bend data bytes);
            // every other lane carries one.
            const int columns = lane == kNoteLane || lane == kBendLane ? 2 : 1;
            for (const Record& r : decodeLane(ch.lanes[lane], columns)) {
                if (r.a > 127 || (columns == 2 && r.b > 127))
                    return fail("channel " + std::to_string(c) + " " + kLaneNames[lane] + " record at tick " +
                                std::to_string(r.tick) + " holds a value above 127, which a MIDI file cannot carry");
                MidiEvent e;
                e.tick = r.tick;
                if (lane == kNoteLane) {
                    // A record with velocity 0 becomes a note off with kNoteOffVelocity; any other
                    // velocity becomes a note on.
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
                    // Controller lanes are numbered from kControllerLane1, so that lane writes
                    // controller 1, the next lane controller 2, and so on.
                    e.data1 = uint8_t(lane - kControllerLane1 + 1);
                    e.data2 = r.a;
                }
                events.push_back({r.tick, e});
                lastTick = std::max(lastTick, r.tick);
            }
        }
        // Stable, so events at one tick keep the order in which the lanes were visited (program,
        // controllers, bend, notes) and, within a lane, their record order.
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

    // The song file has one key per global parameter, so a global block of any other size has no
    // TOML form.
    if (L.globalsSize != kGlobalParamCount)
        return fail("the global block has " + std::to_string(L.globalsSize) + " bytes; a song file describes exactly 22");
    t += "\n[globals]\n";
    for (int g = 0; g < kGlobalParamCount; ++g) {
        if (L.globals[g] > 127)
            return fail(std::string("global byte ") + kGlobalParams[g].name + " is " + std::to_string(L.globals[g]) +
                        ", above 127");
        t += std::string(kGlobalParams[g].name) + " = " + std::to_string(L.globals[g]) + "\n";
    }

    // Patch map: the offset table, then the patches back to back in program order.
    const uint8_t* pm = L.patchMap;
    const uint32_t M = L.patchMapSize;
    if (M > 0) {
        if (M < 4) return fail("the patch map of " + std::to_string(M) + " bytes has no room for its offset table");
        // The offset table ends where the first patch starts, so a first offset of 12 means 3
        // patches, with the first at byte 12.
        const uint32_t first = readWord(pm);
        if (first % 4 != 0 || first == 0 || first > M)
            return fail("the patch map's first offset " + std::to_string(first) +
                        " is not the end of its offset table, as the compiler writes it");
        const uint32_t count = first / 4;
        uint32_t pos = first;
        for (uint32_t p = 0; p < count; ++p) {
            // The TOML keeps no offsets, so only patches that sit back to back in table order can
            // be expressed.
            if (readWord(pm + 4 * p) != pos)
                return fail("patch " + std::to_string(p) + " does not follow the previous patch directly");
            // A patch is 86 fixed bytes (parameters, then maxPolyphony at 84 and the modulation
            // count at 85) plus 3 bytes per modulation entry, so a patch with 2 entries takes 92
            // bytes. Subtracting from M cannot overflow, because pos never exceeds M.
            if (M - pos < 86) return fail("patch " + std::to_string(p) + " runs past the end of the patch map");
            const uint8_t* patch = pm + pos;
            const uint32_t mods = patch[85];
            if (M - pos < 86 + 3 * mods)
                return fail("patch " + std::to_string(p) + "'s modulation entries run past the end of the patch map");
            t += "\n[patch.program" + std::to_string(p) + "]\nprogram = " + std::to_string(p) + "\n";
            if (patch[84] < 1 || patch[84] > kMaxVoices)
                return fail("patch " + std::to_string(p) + " has maxPolyphony " + std::to_string(patch[84]) +
                            ", outside 1..32");
            t += "maxPolyphony = " + std::to_string(patch[84]) + "\n";
            for (int i = 0; i < kPatchParamCount; ++i) {
                if (patch[i] > 127)
                    return fail("patch " + std::to_string(p) + " parameter " + kPatchParams[i].name + " is " +
                                std::to_string(patch[i]) + ", above 127");
                // Parameters equal to their neutral value are left out of the TOML.
                if (patch[i] != kPatchParams[i].neutral)
                    t += std::string(kPatchParams[i].name) + " = " + std::to_string(patch[i]) + "\n";
            }
            t += "mods = [";
            for (uint32_t m = 0; m < mods; ++m) {
                // Each entry is a source, an amount and a destination, written by name; any entry
                // outside the name tables is refused.
                const uint8_t src = patch[86 + 3 * m], amount = patch[87 + 3 * m], dest = patch[88 + 3 * m];
                if (src >= kModSourceCount || amount > 127 || dest >= kPatchParamCount)
                    return fail("patch " + std::to_string(p) + " modulation entry " + std::to_string(m) + " (" +
                                std::to_string(src) + ", " + std::to_string(amount) + ", " + std::to_string(dest) +
                                ") has no name form (sources 0..12, amounts 0..127, destinations 0..83)");
                t += std::string("\n  { source = \"") + kModSources[src] + "\", amount = " + std::to_string(amount) +
                     ", dest = \"" + kPatchParams[dest].name + "\" },";
            }
            t += mods ? "\n]\n" : "]\n";
            pos += 86 + 3 * mods;
        }
        if (pos != M)
            return fail("the patch map has " + std::to_string(M - pos) + " bytes behind its last patch");
    }

    if (L.speechBlock) {
        // The block starts with a word that holds the text count; the texts themselves come from
        // the parsed layout's speechTexts.
        const uint32_t count = readWord(L.speechBlock);
        t += "\n[speech]\ntexts = [\n";
        for (uint32_t i = 0; i < count; ++i) {
            if (!tomlString(L.speechTexts[i], quoted))
                return fail("speech text " + std::to_string(i) + " is not UTF-8 text");
            t += "  " + quoted + ",\n";
        }
        t += "]\n";
    }
    out.toml = std::move(t);

    // Rebuild in memory: the files are only good if they give the same bytes.
    const std::string tomlName = "decompiled.toml";
    // The compiler's reader is given only the in-memory MIDI file: any other path fails, so the
    // rebuild cannot pick up files from disk.
    SongSource src{tomlName, out.toml,
                   [&](const std::string& path, std::vector<uint8_t>& bytes, std::string& err) {
                       if (path != midiName) {
                           err = "not the decompiled MIDI file";
                           return false;
                       }
                       bytes = out.midi;
                       return true;
                   }};
    CompileResult r = compileSong(src);
    // out already holds both files at this point, so it is filled even when the check fails.
    if (!r.ok()) return fail("the decompiled files do not compile: " + r.diag.errors.front());
    if (r.image.size() != size || !std::equal(r.image.begin(), r.image.end(), image)) {
        // First index where the two differ; when one is a prefix of the other, it is the shorter
        // length, so 100 rebuilt bytes against 104 with matching prefixes give 100.
        size_t i = 0;
        while (i < std::min(size, r.image.size()) && r.image[i] == image[i]) ++i;
        return fail("the image cannot be expressed exactly as a MIDI file and a song file: the rebuilt image differs at byte " +
                    std::to_string(i) + " (" + std::to_string(r.image.size()) + " bytes rebuilt, " +
                    std::to_string(size) + " in the image)");
    }
    return true;
}

}  // namespace playtune
