/*
 * Compiles a song's TOML file and the MIDI file it names into a song image, or a TOML file alone
 * into a bank image. compileSong parses the TOML into a TomlSong (globals, patches resolved
 * through their bases, speech texts, info and raw parts), reads the MIDI file, and mapMidi folds
 * all tracks into per-channel lanes of notes, programs, bends and controllers 1..7 plus a list of
 * tempo records. The lanes are checked for tick limits, channel use and per-tick stream size,
 * turned into SongData, placed in time unless raw parts fix the timing, and written by writeImage.
 * Every problem goes into Diagnostics with its file and a byte offset or TOML line and column, and
 * an image is made only when no error was reported.
 */
#include "songformat/song_compiler.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include <toml++/toml.h>

#include "songformat/song_image.h"
#include "synth/speech/phonemes.h"
#include "songformat/file_io.h"
#include "songformat/file_kind.h"
#include "synth/params/param_table.h"
#include "songformat/song_timing.h"

namespace playtune {

namespace {

// The most speech texts readToml accepts.
constexpr int kMaxTexts = 256;
// Largest speech block readToml accepts, counted as the 4-byte size word plus, per text, 4 bytes,
// the text's bytes and one more.
constexpr uint32_t kMaxSpeechBlock = 8191;

// Lanes in the image's channel order: notes, program, bend, controllers 1..7.
enum { kNotes = 0, kProgram = 1, kBend = 2, kCtl1 = 3, kLanes = 10 };
// Lane names for messages, indexed like the lanes: kLaneNames[kCtl1 + 2] reads "controller 3".
const char* const kLaneNames[kLanes] = {"note",         "program change", "pitch bend",   "controller 1",
                                        "controller 2", "controller 3",   "controller 4", "controller 5",
                                        "controller 6", "controller 7"};

// One MIDI event kept in a lane: for notes a is the key and b the velocity (0 for a release), for
// a program change a is the program, for a bend a and b are the two data bytes, for a controller a
// is its value.
struct LaneEvent {
    uint32_t tick;
    uint32_t offset;  // byte offset of the MIDI event
    uint8_t a, b;
};

// What mapMidi makes of a MIDI file: tempoOffsets runs parallel to tempos, holding the offset of
// the event that opened each record, and lanes is indexed by MIDI channel 0..15, then by lane.
struct MappedSong {
    uint32_t ticksPerQuarter = 0;
    std::vector<TempoEvent> tempos;
    std::vector<uint32_t> tempoOffsets;
    std::array<std::array<std::vector<LaneEvent>, kLanes>, 16> lanes;
};

// Prefix of every message about the MIDI file, for example "song.mid: byte 120: ".
std::string at(const std::string& file, uint32_t offset) { return file + ": byte " + std::to_string(offset) + ": "; }

// One event of any track, for merging tracks in (tick, track, file order).
struct Merged {
    // Only a pointer is kept, so sorting moves pointers while the events stay in their tracks.
    const MidiEvent* e;
};

constexpr uint8_t kSustainPedal = 64;
constexpr uint8_t kPedalDown = 64;  // controller values from here on hold the pedal down
// 0x00 the sequence number, 0x01..0x0F text, copyright, track and
// instrument names, lyrics, markers, cue points and the other text kinds.
constexpr uint8_t kMetaTextLast = 0x0F;
constexpr uint8_t kMetaChannelPrefix = 0x20;
constexpr uint8_t kMetaPort = 0x21;
constexpr uint8_t kMetaKeySignature = 0x59;
constexpr uint8_t kMetaSequencerSpecific = 0x7F;

// Meta events that describe the music without changing what is heard: read
// without a word. Anything else that the image cannot keep (an SMPTE offset,
// a kind this reader does not know) is reported.
bool metaCarriesNoSound(uint8_t type) {
    // Tempo and time-signature events never reach this test: mapMidi handles them before asking.
    return type <= kMetaTextLast || type == kMetaChannelPrefix || type == kMetaPort || type == kMetaKeySignature ||
           type == kMetaSequencerSpecific;
}

// The sustain pedal of one MIDI channel, played as a sequencer plays it: a
// note released while the pedal is down sounds on until the pedal comes up.
struct Pedal {
    // True while the channel's last sustain-pedal value was kPedalDown or more.
    bool down = false;
    std::vector<LaneEvent> held;  // released keys still sounding, in release order (velocity 0)
};

// The latest endTick of any track: where notes still held by a pedal that never comes up are
// released.
uint32_t songEndTick(const MidiFile& midi) {
    uint32_t end = 0;
    for (const MidiTrack& t : midi.tracks) end = std::max(end, t.endTick);
    return end;
}

// Walks every event of every track in one tick order and routes each to its channel's lane,
// turning the sustain pedal into note releases and tempo and signature events into records; what
// the image cannot keep is counted by kind and reported once as a warning. Returns false only when
// it added errors, which come from malformed tempo or signature events.
bool mapMidi(const MidiFile& midi, const std::string& name, MappedSong& out, Diagnostics& diag) {
    const size_t errorsBefore = diag.errors.size();
    out.ticksPerQuarter = midi.division;

    std::vector<Merged> all;
    for (const MidiTrack& t : midi.tracks)
        for (const MidiEvent& e : t.events) all.push_back({&e});
    // The sort is stable, so events at one tick keep track order and, within a track, file order:
    // a release in track 0 and a note-on in track 1 at the same tick stay in that order.
    std::stable_sort(all.begin(), all.end(), [](const Merged& x, const Merged& y) { return x.e->tick < y.e->tick; });

    std::map<std::string, uint32_t> dropped;  // kind -> count, reported once per kind
    std::array<Pedal, 16> pedals;
    // Tempo and time signature in force; MIDI's defaults until the file sets them.
    uint32_t tempo = 500000;
    uint8_t numerator = 4, denominator = 4, thirtySeconds = 8;
    // open means the last tempo record still takes events at its tick; the two flags tell whether
    // a tempo or a signature already went into it.
    bool open = false, openHasTempo = false, openHasSignature = false;

    // A record is pushed with placeholder values and filled only when it closes, so it carries
    // what is in force after all its tick's events, including values carried over from earlier
    // records.
    auto closeRecord = [&] {
        if (open) out.tempos.back() = {out.tempos.back().tick, tempo, numerator, denominator, thirtySeconds};
        open = openHasTempo = openHasSignature = false;
    };
    // Finds key among the released notes still sounding under the pedal, or returns end().
    auto isHeld = [](const Pedal& p, uint8_t key) {
        return std::find_if(p.held.begin(), p.held.end(), [&](const LaneEvent& h) { return h.a == key; });
    };
    // Without the pedal a release goes straight into the note lane; with the pedal down it is
    // deferred, and a key already deferred is not added twice, so the pedal's release ends it
    // once.
    auto noteOff = [&](const MidiEvent& e, int c) {
        Pedal& p = pedals[c];
        if (!p.down) out.lanes[c][kNotes].push_back({e.tick, e.offset, e.data1, 0});
        else if (isHeld(p, e.data1) == p.held.end()) p.held.push_back({e.tick, e.offset, e.data1, 0});
    };
    // A key struck again under the pedal ends its sounding note first.
    auto noteOn = [&](const MidiEvent& e, int c) {
        Pedal& p = pedals[c];
        // The pending release goes in at the new note's tick just before the new note-on, so the
        // earlier note ends exactly where the new one starts.
        if (auto h = isHeld(p, e.data1); h != p.held.end()) {
            out.lanes[c][kNotes].push_back({e.tick, e.offset, e.data1, 0});
            p.held.erase(h);
        }
        out.lanes[c][kNotes].push_back({e.tick, e.offset, e.data1, e.data2});
    };
    // On pedal up every deferred release is written at the pedal event's tick and offset, in the
    // order the keys were released.
    auto releasePedal = [&](int c, uint32_t tick, uint32_t offset) {
        for (const LaneEvent& h : pedals[c].held) out.lanes[c][kNotes].push_back({tick, offset, h.a, 0});
        pedals[c].held.clear();
    };

    for (const Merged& m : all) {
        const MidiEvent& e = *m.e;
        const int c = e.channel();
        switch (e.kind()) {
            case 0x80: noteOff(e, c); break;
            case 0x90:
                // A note-on with velocity 0 is a release, as MIDI defines it.
                if (e.data2 == 0) noteOff(e, c);
                else noteOn(e, c);
                break;
            case 0xC0: out.lanes[c][kProgram].push_back({e.tick, e.offset, e.data1, 0}); break;
            case 0xE0: out.lanes[c][kBend].push_back({e.tick, e.offset, e.data1, e.data2}); break;
            case 0xB0:
                // Controllers 1..7 keep only their value: controller 3 with value 90 lands in lane
                // kCtl1 + 2 with a = 90.
                if (e.data1 >= 1 && e.data1 <= 7) {
                    out.lanes[c][kCtl1 + e.data1 - 1].push_back({e.tick, e.offset, e.data2, 0});
                } else if (e.data1 == kSustainPedal) {
                    // The image has no pedal: the pedal becomes the note lengths it makes.
                    pedals[c].down = e.data2 >= kPedalDown;
                    // Only the pedal coming up flushes held notes; a repeated pedal-down message
                    // changes nothing.
                    if (!pedals[c].down) releasePedal(c, e.tick, e.offset);
                } else {
                    // Each controller number gets its own entry, so the warning says which
                    // controllers were lost and how many of each.
                    ++dropped["controller " + std::to_string(e.data1)];
                }
                break;
            case 0xA0: ++dropped["polyphonic aftertouch"]; break;
            case 0xD0: ++dropped["channel pressure"]; break;
            case 0xF0:
            case 0xF7: ++dropped["system exclusive"]; break;
            case 0xFF: {
                const bool isTempo = e.data1 == kMetaTempo, isSignature = e.data1 == kMetaTimeSignature;
                // Other meta events are passed over silently or counted under their type, as "meta
                // event 0x54".
                if (!isTempo && !isSignature) {
                    if (!metaCarriesNoSound(e.data1)) {
                        char buf[32];
                        std::snprintf(buf, sizeof buf, "meta event 0x%02X", e.data1);
                        ++dropped[buf];
                    }
                    break;
                }
                if (isTempo && e.payload.size() != 3) {
                    diag.errors.push_back(at(name, e.offset) + "a tempo event must carry 3 bytes, this one carries " +
                                          std::to_string(e.payload.size()));
                    break;
                }
                if (isSignature && e.payload.size() != 4) {
                    diag.errors.push_back(at(name, e.offset) +
                                          "a time-signature event must carry 4 bytes, this one carries " +
                                          std::to_string(e.payload.size()));
                    break;
                }
                // The denominator byte holds 2 to this power, and 2^7 = 128 is the largest that
                // fits a uint8_t.
                if (isSignature && e.payload[1] > 7) {
                    diag.errors.push_back(at(name, e.offset) + "time-signature denominator 2^" +
                                          std::to_string(e.payload[1]) + " does not fit the song's denominator byte");
                    break;
                }
                // One record per tick, holding what is in force after its events; a
                // second tempo (or signature) at the same tick starts another record.
                if (open && (out.tempos.back().tick != e.tick || (isTempo && openHasTempo) ||
                             (isSignature && openHasSignature)))
                    closeRecord();
                // Traced: a tempo at tick 0, a signature at tick 0 and a second tempo at tick 0
                // make two records at tick 0, the first with the first tempo and the signature,
                // the second with the second tempo and the same signature.
                if (!open) {
                    out.tempos.push_back({e.tick, 0});
                    out.tempoOffsets.push_back(e.offset);
                    open = true;
                }
                if (isTempo) {
                    // Three bytes, most significant first: 07 A1 20 gives 0x07A120 = 500000
                    // microseconds.
                    tempo = uint32_t(e.payload[0]) << 16 | uint32_t(e.payload[1]) << 8 | e.payload[2];
                    openHasTempo = true;
                } else {
                    numerator = e.payload[0];
                    // Power 3 gives denominator 8; payload[2], the MIDI clocks per metronome
                    // click, is not kept.
                    denominator = uint8_t(1u << e.payload[1]);
                    thirtySeconds = e.payload[3];
                    openHasSignature = true;
                }
                break;
            }
            default: break;
        }
    }
    // The last record is still open after the loop and closes with the values the file ended on.
    closeRecord();
    // A pedal never released lets its notes sound to the end of the song.
    for (int c = 0; c < 16; ++c)
        for (const LaneEvent& h : pedals[c].held)
            out.lanes[c][kNotes].push_back({std::max(songEndTick(midi), h.tick), h.offset, h.a, 0});
    // std::map orders the kinds by name, so the warnings come in a fixed order, such as "song.mid:
    // dropped 3 channel pressure events".
    for (const auto& [kind, count] : dropped) {
        std::string line = name + ": dropped ";
        line += std::to_string(count);
        line += " " + kind;
        line += count == 1 ? " event" : " events";
        diag.warnings.push_back(line);
    }
    // Comparing counts rather than testing for emptiness keeps errors added before this call from
    // making it fail.
    return diag.errors.size() == errorsBefore;
}

// Copies each lane into the matching SongData list, keeping ticks and order and dropping offsets;
// each channel is cleared first, so nothing from earlier contents remains.
void toSongData(const MappedSong& m, SongData& s) {
    s.ticksPerQuarter = m.ticksPerQuarter;
    s.tempos = m.tempos;
    for (int c = 0; c < 16; ++c) {
        ChannelEvents& ch = s.channels[c];
        ch = ChannelEvents{};
        for (const LaneEvent& e : m.lanes[c][kNotes]) ch.notes.push_back({e.tick, e.a, e.b});
        for (const LaneEvent& e : m.lanes[c][kProgram]) ch.programs.push_back({e.tick, e.a});
        for (const LaneEvent& e : m.lanes[c][kBend]) ch.bends.push_back({e.tick, e.a, e.b});
        for (int k = 0; k < 7; ++k)
            for (const LaneEvent& e : m.lanes[c][kCtl1 + k]) ch.controllers[k].push_back({e.tick, e.a});
    }
}

// ---- TOML side -----------------------------------------------------------

struct TomlContext {
    const std::string& file;
    Diagnostics& diag;

    // Messages about the TOML file carry toml++'s line and column of the node, as "song.toml:12:5:
    // ".
    void error(const toml::source_region& where, const std::string& what) {
        diag.errors.push_back(file + ":" + std::to_string(where.begin.line) + ":" + std::to_string(where.begin.column) +
                              ": " + what);
    }
    void warning(const toml::source_region& where, const std::string& what) {
        diag.warnings.push_back(file + ":" + std::to_string(where.begin.line) + ":" +
                                std::to_string(where.begin.column) + ": " + what);
    }
    // An integer in lo..hi, or nullopt after reporting.
    std::optional<int64_t> integer(const toml::node& n, int64_t lo, int64_t hi, const std::string& what) {
        if (!n.is_integer()) {
            error(n.source(), what + " must be an integer " + std::to_string(lo) + ".." + std::to_string(hi));
            return std::nullopt;
        }
        const int64_t v = n.as_integer()->get();
        // Both bounds are inclusive.
        if (v < lo || v > hi) {
            error(n.source(), what + " = " + std::to_string(v) + " is out of range " + std::to_string(lo) + ".." +
                                  std::to_string(hi));
            return std::nullopt;
        }
        return v;
    }
    // A parameter byte: 0..127 is the designed range; the engine takes 128..255
    // as they stand, so they are accepted with a warning.
    std::optional<int64_t> byte(const toml::node& n, const std::string& what) {
        // 128..255 pass with a warning; anything outside 0..255 is an error and gives nullopt.
        auto v = integer(n, 0, 255, what);
        if (v && *v > 127)
            warning(n.source(), what + " = " + std::to_string(*v) + " is above 127; the engine takes it as it stands");
        return v;
    }
    const std::string* string(const toml::node& n, const std::string& what) {
        if (!n.is_string()) {
            error(n.source(), what + " must be a string");
            return nullptr;
        }
        // The pointer refers into the parsed TOML tree and is valid as long as that tree is.
        return &n.as_string()->get();
    }
};

// One [patch.NAME] table awaiting resolution; desc holds its finished values once state is 2, and
// usedAsBase is set when another patch derives from it.
struct PatchDef {
    std::string name;
    const toml::table* table = nullptr;
    int program = -1;  // -1: a template, only used as a base
    int state = 0;     // 0 unresolved, 1 resolving, 2 done
    bool usedAsBase = false;
    PatchData desc;
};

// The values a patch starts from when it names no base, or when its base fails: each voice and
// channel parameter and the polyphony limit from the shared table.
PatchData neutralPatch() {
    PatchData p;
    for (int i = 0; i < kVoiceParamCount; ++i) p.voice[i] = kPatchParams[i].initial;
    for (int i = 0; i < kChannelParamCount; ++i) p.channel[i] = kPatchParams[kFirstChannelParam + i].initial;
    p.maxPolyphony = kPolyphony.initial;
    return p;
}

// A source with a name is shown quoted; a number beyond the named ones is shown bare.
std::string modSourceName(int source) {
    return source < ModSource::kCount ? std::string("\"") + kModSources[source].name + "\"" : std::to_string(source);
}

// The controllers, which alone modulate channel parameters: "ctl1..ctl7".
std::string controllerSources() {
    return std::string(kModSources[ModSource::kCtl1].name) + ".." + kModSources[ModSource::kCtl7].name;
}

// "velocity, ctl1..ctl7, env1, ...": every source name, for messages.
std::string modSourceNames() {
    std::string s;
    for (int i = 0; i < ModSource::kCount; ++i) {
        // ctl2..ctl7 are skipped because the ctl1 entry already prints the whole range.
        if (i > ModSource::kCtl1 && i <= ModSource::kCtl7) continue;
        s += (s.empty() ? "" : ", ") + (i == ModSource::kCtl1 ? controllerSources() : std::string(kModSources[i].name));
    }
    return s;
}

// Appends one ModData per valid entry; returns false when the list or any entry is unusable, while
// the other entries are still read so that all their errors are reported.
bool readMods(TomlContext& ctx, const toml::node& node, const std::string& patch, std::vector<ModData>& mods) {
    const toml::array* list = node.as_array();
    if (!list) {
        ctx.error(node.source(), "mods of patch \"" + patch + "\" must be an array of { source, amount, dest } tables");
        return false;
    }
    // The count is refused before any entry is read, since at most 255 fit.
    if (list->size() > 255) {
        ctx.error(node.source(), "patch \"" + patch + "\" has " + std::to_string(list->size()) +
                                     " modulation entries, at most 255 fit");
        return false;
    }
    bool ok = true;
    for (const toml::node& item : *list) {
        const toml::table* t = item.as_table();
        if (!t) {
            ctx.error(item.source(), "a modulation entry must be a table { source = ..., amount = ..., dest = ... }");
            ok = false;
            continue;
        }
        // -1 marks a field not given or given wrongly; only entries with all three fields valid
        // are kept.
        int source = -1, amount = -1, dest = -1;
        for (auto&& [key, value] : *t) {
            const std::string k(key.str());
            // A source or destination without a name is given as its number.
            if (k == "source") {
                if (value.is_integer()) {
                    if (auto v = ctx.integer(value, 0, 255, "source")) source = int(*v);
                } else if (const std::string* s = ctx.string(value, "source")) {
                    source = findModSource(*s);
                    if (source < 0)
                        ctx.error(value.source(), "unknown modulation source \"" + *s + "\" (" + modSourceNames() +
                                                      ", or a number 0..255)");
                }
            } else if (k == "amount") {
                if (auto v = ctx.byte(value, "amount")) amount = int(*v);
            } else if (k == "dest") {
                if (value.is_integer()) {
                    if (auto v = ctx.integer(value, 0, 255, "dest")) dest = int(*v);
                } else if (const std::string* s = ctx.string(value, "dest")) {
                    dest = findPatchParam(*s);
                    if (dest < 0) ctx.error(value.source(), "unknown parameter name \"" + *s + "\" as dest");
                }
            } else {
                ctx.error(key.source(), "unknown key \"" + k + "\" in a modulation entry (source, amount, dest)");
                ok = false;
            }
        }
        // A missing key gets its own message; its field stays -1, so the entry is dropped just
        // below.
        if (!t->contains("source") || !t->contains("amount") || !t->contains("dest"))
            ctx.error(item.source(), "a modulation entry needs source, amount and dest");
        if (source < 0 || amount < 0 || dest < 0) {
            ok = false;
            continue;
        }
        // The channel update takes only controller sources; warn where an entry can do nothing.
        if (dest >= kPatchParamCount)
            ctx.warning(item.source(), "dest " + std::to_string(dest) + " is no parameter; the entry has no effect");
        else if (dest >= kFirstChannelParam && !modulatesChannel(source))
            ctx.warning(item.source(), "source " + modSourceName(source) + " has no effect on channel parameter \"" +
                                           kPatchParams[dest].c_str() + "\"; only " + controllerSources() +
                                           " modulate channel parameters");
        // Entries that can do nothing are still kept with their bytes as given: source 2, amount
        // 100, dest 90 stores exactly those three bytes.
        mods.push_back({uint8_t(source), uint8_t(amount), uint8_t(dest)});
    }
    return ok;
}

// Depth-first: state 1 marks a patch whose base chain is being followed, so meeting it again means
// the base names form a cycle, reported at that patch. A patch starts from its resolved base's
// values, or neutral ones when it has no base or the base fails, and its own keys go on top. It
// ends in state 2 even after errors, so it is never resolved or reported twice.
bool resolvePatch(TomlContext& ctx, std::map<std::string, PatchDef>& defs, PatchDef& def) {
    if (def.state == 2) return true;
    if (def.state == 1) {
        ctx.error(def.table->source(), "patch \"" + def.name + "\" is its own base (a cycle of base = ...)");
        return false;
    }
    def.state = 1;
    bool ok = true;
    // Neutral values are used even when the base fails, so the patch's own keys are still checked
    // and reported.
    PatchData desc = neutralPatch();
    if (const toml::node* base = def.table->get("base")) {
        if (const std::string* b = ctx.string(*base, "base")) {
            auto it = defs.find(*b);
            if (it == defs.end()) {
                ctx.error(base->source(), "base patch \"" + *b + "\" is not defined");
                ok = false;
            } else if (!resolvePatch(ctx, defs, it->second)) {
                ok = false;
            } else {
                desc = it->second.desc;
                it->second.usedAsBase = true;
            }
        } else {
            ok = false;
        }
    }
    bool modsGiven = false;
    std::vector<ModData> mods;
    for (auto&& [key, value] : *def.table) {
        const std::string k(key.str());
        // base was handled above; program is read by readToml after resolution.
        if (k == "base" || k == "program") continue;
        if (k == kPolyphony.name) {
            if (auto v = ctx.integer(value, 0, 255, k)) {
                desc.maxPolyphony = uint8_t(*v);
                if (*v < kPolyphony.minimum)
                    ctx.warning(value.source(), k + " = 0: a channel playing this patch ignores its notes");
                else if (*v > kPolyphony.maximum)
                    ctx.warning(value.source(), k + " = " + std::to_string(*v) + ": there are only " +
                                                    std::to_string(kPolyphony.maximum) + " voices");
            } else {
                ok = false;
            }
        } else if (k == "mods") {
            modsGiven = true;
            // readMods is called before && so its errors are reported even after an earlier
            // failure.
            ok = readMods(ctx, value, def.name, mods) && ok;
        } else {
            const int p = findPatchParam(k);
            if (p < 0) {
                ctx.error(key.source(), "unknown parameter \"" + k + "\" in patch \"" + def.name + "\"");
                ok = false;
                continue;
            }
            if (auto v = ctx.byte(value, k)) {
                // Numbers from kFirstChannelParam on index channel from 0: parameter
                // kFirstChannelParam + 2 goes into channel[2].
                if (p < kFirstChannelParam) desc.voice[p] = uint8_t(*v);
                else desc.channel[p - kFirstChannelParam] = uint8_t(*v);
            } else {
                ok = false;
            }
        }
    }
    if (modsGiven) desc.mods = mods;  // a derived patch's list replaces its base's
    def.desc = desc;
    def.state = 2;
    return ok;
}

// The [raw] table: parts of an image given as numbers and bytes, for images
// that the MIDI file and the named keys cannot describe exactly.
struct RawParts {
    // Kept so that errors about raw parts can point at the [raw] table.
    const toml::node* node = nullptr;  // the table, when given
    std::optional<uint32_t> ticksPerQuarter;
    std::optional<std::vector<TempoEvent>> tempo;
    std::vector<uint8_t> globalsExtra;
    std::optional<std::vector<uint8_t>> patchMap;
    std::optional<std::vector<uint8_t>> speech;  // the speech size word and every byte behind it
    bool ticksAsWritten = false;                 // the MIDI ticks go into the image unplaced
    // The song time needs the MIDI file's own division and tempo map.
    bool keepsSongTime() const { return !ticksAsWritten && !ticksPerQuarter && !tempo; }
};

// Everything readToml takes from the TOML file; globals start at neutral values, and programs has
// a slot for each program up to the highest one named, empty where no patch claims it.
struct TomlSong {
    std::string midiPath;
    const toml::node* midiNode = nullptr;
    std::optional<uint32_t> songLength;
    std::vector<uint8_t> globals;
    std::vector<std::optional<PatchData>> programs;  // index = program
    std::vector<std::string> texts;
    bool hasPatches = false, hasSpeech = false;
    RawParts raw;
    SongInfo info;
};

// Hex digits, two per byte; white space between bytes is allowed.
std::optional<std::vector<uint8_t>> readHex(TomlContext& ctx, const toml::node& n, const std::string& what) {
    const std::string* s = ctx.string(n, what);
    if (!s) return std::nullopt;
    std::vector<uint8_t> out;
    // high holds a byte's first digit until its second arrives, and is -1 between bytes.
    int high = -1;
    for (char c : *s) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            // White space is skipped only between bytes; inside a byte it falls through to the
            // digit test and fails, so "0a 1b" is two bytes but "0 a1b" is an error.
            if (high < 0) continue;
        }
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) {
            ctx.error(n.source(), what + " must be hex digits, two per byte");
            return std::nullopt;
        }
        if (high < 0) {
            high = d;
        } else {
            // "7F" gives 7 * 16 + 15 = 127.
            out.push_back(uint8_t(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) {
        ctx.error(n.source(), what + " has an odd number of hex digits");
        return std::nullopt;
    }
    return out;
}

// Fills raw from the [raw] table and reports every bad key or value; a failing value leaves its
// part unset, except tempo, where only the bad records are left out.
void readRaw(TomlContext& ctx, const toml::node& node, RawParts& raw) {
    const toml::table* t = node.as_table();
    if (!t) {
        ctx.error(node.source(), "raw must be a table");
        return;
    }
    raw.node = &node;
    for (auto&& [key, value] : *t) {
        const std::string k(key.str());
        if (k == "ticksPerQuarter") {
            if (auto v = ctx.integer(value, 1, 0xFFFFFFFFll, "raw ticksPerQuarter")) raw.ticksPerQuarter = uint32_t(*v);
        } else if (k == "tempo") {
            const toml::array* list = value.as_array();
            if (!list) {
                ctx.error(value.source(),
                          "raw tempo must be an array of [tick, usPerQuarter, numerator, denominator, third]");
                continue;
            }
            std::vector<TempoEvent> records;
            for (const toml::node& item : *list) {
                const toml::array* r = item.as_array();
                if (!r || r->size() != 5) {
                    ctx.error(item.source(),
                              "a raw tempo record is [tick, usPerQuarter, numerator, denominator, third]");
                    continue;
                }
                auto tick = ctx.integer(*r->get(0), 0, 0xFFFFFFFFll, "tick");
                auto us = ctx.integer(*r->get(1), 0, 0xFFFFFFFFll, "usPerQuarter");
                auto num = ctx.integer(*r->get(2), 0, 255, "numerator");
                auto den = ctx.integer(*r->get(3), 0, 255, "denominator");
                auto third = ctx.integer(*r->get(4), 0, 255, "third");
                // A record with any bad field is dropped whole; the others are kept.
                if (tick && us && num && den && third)
                    records.push_back({uint32_t(*tick), uint32_t(*us), uint8_t(*num), uint8_t(*den), uint8_t(*third)});
            }
            // An empty array still sets tempo, to an empty record list, which then replaces the
            // MIDI file's tempo map.
            raw.tempo = std::move(records);
        } else if (k == "ticksAsWritten") {
            if (!value.is_boolean()) ctx.error(value.source(), "raw ticksAsWritten must be true or false");
            else raw.ticksAsWritten = value.as_boolean()->get();
        } else if (k == "globalsExtra") {
            const toml::array* list = value.as_array();
            if (!list) {
                ctx.error(value.source(), "raw globalsExtra must be an array of bytes");
                continue;
            }
            for (const toml::node& item : *list)
                if (auto v = ctx.integer(item, 0, 255, "a globalsExtra byte")) raw.globalsExtra.push_back(uint8_t(*v));
        } else if (k == "patchMap") {
            raw.patchMap = readHex(ctx, value, "raw patchMap");
        } else if (k == "speech") {
            raw.speech = readHex(ctx, value, "raw speech");
            // Fewer than 4 bytes cannot hold the size word, so the part is dropped as well as
            // reported.
            if (raw.speech && raw.speech->size() < 4) {
                ctx.error(value.source(), "raw speech must hold at least the 4-byte speech size word");
                raw.speech.reset();
            }
        } else {
            ctx.error(key.source(),
                      "unknown key \"" + k +
                          "\" in raw (ticksPerQuarter, tempo, ticksAsWritten, globalsExtra, patchMap, speech)");
        }
    }
}

// The [info] table: texts for the banner, checked here so that a song file
// with a text no terminal should print fails where it was written.
void readInfo(TomlContext& ctx, const toml::node& node, SongInfo& info) {
    const toml::table* t = node.as_table();
    if (!t) {
        ctx.error(node.source(), "info must be a table (title, author, web, song, source)");
        return;
    }
    for (auto&& [key, value] : *t) {
        const std::string k(key.str());
        // kInfoKeys maps each key to a member of SongInfo, so one loop fills any of them;
        // infoValueProblem decides which texts are refused.
        const auto* known =
            std::find_if(std::begin(kInfoKeys), std::end(kInfoKeys), [&](const InfoKey& i) { return k == i.name; });
        if (known == std::end(kInfoKeys)) {
            ctx.error(key.source(), "unknown key \"" + k + "\" in info (title, author, web, song, source)");
            continue;
        }
        const std::string* text = ctx.string(value, "info " + k);
        if (!text) continue;
        if (const std::string problem = infoValueProblem(*text); !problem.empty())
            ctx.error(value.source(), std::string("info ").append(k).append(" ").append(problem));
        else info.*known->field = *text;
    }
}

// One line for a text with letters that are no phoneme: the text (cut
// short when long), then each run of letters and where it starts,
// counting from 1 as an editor does.
std::string unknownLettersWarning(size_t index, const std::string& text, const std::vector<LetterRun>& runs) {
    // A text over 60 characters is cut to 57 plus "...", keeping what is shown at 60; at most 6
    // runs are listed and the rest only counted.
    constexpr size_t kShownText = 60, kShownRuns = 6;
    std::string line = "speech text " + std::to_string(index) + " \"" +
                       (text.size() > kShownText ? text.substr(0, kShownText - 3) + "..." : text) +
                       "\": letters that name no phoneme, each played as a pause:";
    for (size_t i = 0; i < runs.size() && i < kShownRuns; ++i)
        line += (i ? ", \"" : " \"") + runs[i].letters + "\" at " + std::to_string(runs[i].position + 1);
    if (runs.size() > kShownRuns) line += " and " + std::to_string(runs.size() - kShownRuns) + " more";
    return line;
}

// Reads each top-level key into song, collecting patch tables first and resolving them only after
// the whole file, so a base may be defined after the patch that names it. Returns true when it
// added no error.
bool readToml(TomlContext& ctx, const toml::table& root, TomlSong& song) {
    const size_t errorsBefore = ctx.diag.errors.size();
    // [globals] entries then override single bytes by index.
    song.globals.resize(kGlobalParamCount);
    for (int i = 0; i < kGlobalParamCount; ++i) song.globals[i] = kGlobalParams[i].initial;
    std::map<std::string, PatchDef> defs;

    for (auto&& [key, value] : root) {
        const std::string k(key.str());
        if (k == "midi") {
            if (const std::string* s = ctx.string(value, "midi")) {
                song.midiPath = *s;
                song.midiNode = &value;
            }
        } else if (k == "songLength") {
            if (auto v = ctx.integer(value, 0, 0xFFFFFFFFll, "songLength")) song.songLength = uint32_t(*v);
        } else if (k == "globals") {
            const toml::table* t = value.as_table();
            if (!t) {
                ctx.error(value.source(), "globals must be a table of global parameter names");
                continue;
            }
            for (auto&& [gk, gv] : *t) {
                const std::string name(gk.str());
                const int g = findGlobalParam(name);
                if (g < 0) {
                    ctx.error(gk.source(), "unknown global parameter \"" + name + "\"");
                    continue;
                }
                if (auto v = ctx.byte(gv, name)) song.globals[g] = uint8_t(*v);
            }
        } else if (k == "raw") {
            readRaw(ctx, value, song.raw);
        } else if (k == "info") {
            readInfo(ctx, value, song.info);
        } else if (k == "patch") {
            song.hasPatches = true;
            const toml::table* t = value.as_table();
            if (!t) {
                ctx.error(value.source(), "patch must be a table of patches: [patch.NAME]");
                continue;
            }
            for (auto&& [pk, pv] : *t) {
                const std::string name(pk.str());
                const toml::table* pt = pv.as_table();
                if (!pt) {
                    ctx.error(pv.source(), "patch \"" + name + "\" must be a table");
                    continue;
                }
                PatchDef def;
                def.name = name;
                def.table = pt;
                defs.emplace(name, std::move(def));
            }
        } else if (k == "speech") {
            song.hasSpeech = true;
            const toml::table* t = value.as_table();
            if (!t) {
                ctx.error(value.source(), "speech must be a table with texts = [...]");
                continue;
            }
            for (auto&& [sk, sv] : *t) {
                if (sk.str() != "texts") {
                    ctx.error(sk.source(), "unknown key \"" + std::string(sk.str()) + "\" in speech (texts)");
                    continue;
                }
                const toml::array* list = sv.as_array();
                if (!list) {
                    ctx.error(sv.source(), "speech texts must be an array of strings");
                    continue;
                }
                if (list->size() > kMaxTexts) {
                    ctx.error(sv.source(),
                              "there are " + std::to_string(list->size()) + " speech texts, at most 256 fit");
                    continue;
                }
                // The block starts with the 4-byte size word; each text adds 4, its length and 1,
                // so texts "hello" and "ab" make 4 + 10 + 7 = 21 bytes.
                uint32_t blockSize = 4;
                for (const toml::node& tn : *list) {
                    const std::string* s = ctx.string(tn, "a speech text");
                    if (!s) continue;
                    if (s->find('\0') != std::string::npos)
                        ctx.error(tn.source(), "a speech text cannot contain a zero byte");
                    else if (textEndsWithDigits(*s))
                        ctx.error(tn.source(), "speech text \"" + *s +
                                                   "\" ends with digits; a duration must be followed by a phoneme");
                    else if (const auto runs = lettersNamingNoPhoneme(*s); !runs.empty())
                        ctx.warning(tn.source(), unknownLettersWarning(song.texts.size(), *s, runs));
                    // Texts with errors are still counted and kept, so the size check below sees
                    // every text.
                    blockSize += 4 + uint32_t(s->size()) + 1;
                    song.texts.push_back(*s);
                }
                if (blockSize > kMaxSpeechBlock)
                    ctx.error(sv.source(),
                              "the speech block would be " + std::to_string(blockSize) + " bytes, at most 8191 fit");
                // Only a warning: the texts are kept, though controller 4 values from 63 set the
                // speed instead of choosing a text.
                if (list->size() > 63)
                    ctx.warning(sv.source(),
                                "texts 63 and above cannot be selected (controller 4 values from 63 set the speed)");
            }
        } else {
            ctx.error(key.source(), "unknown key \"" + k + "\" (midi, songLength, globals, patch, speech, raw, info)");
        }
    }
    // These run after the loop, so they hold whatever order [raw], [patch] and [speech] come in.
    if (song.raw.patchMap && song.hasPatches)
        ctx.error(song.raw.node->source(), "raw patchMap and [patch.NAME] tables exclude each other");
    if (song.raw.speech && song.hasSpeech)
        ctx.error(song.raw.node->source(), "raw speech and [speech] texts exclude each other");

    // std::map walks patches by name, so when two patches claim one program, the one later in name
    // order is reported.
    for (auto& [name, def] : defs) {
        // Its result is not needed here: any error it finds is in diag and makes the final count
        // check fail.
        resolvePatch(ctx, defs, def);
        if (const toml::node* p = def.table->get("program")) {
            auto v = ctx.integer(*p, 0, 127, "program");
            if (!v) continue;
            def.program = int(*v);
            // The list grows to the highest program named, leaving empty slots between.
            if (song.programs.size() <= size_t(*v)) song.programs.resize(size_t(*v) + 1);
            if (song.programs[size_t(*v)]) {
                ctx.error(p->source(),
                          "program " + std::to_string(*v) + " is given to a second patch, \"" + name + "\"");
                continue;
            }
            song.programs[size_t(*v)] = def.desc;
        }
    }
    // Such a patch can never be heard, but it is only a warning.
    for (auto& [name, def] : defs)
        if (def.program < 0 && !def.usedAsBase)
            ctx.warning(def.table->source(), "patch \"" + name + "\" has no program and is no other patch's base");
    return ctx.diag.errors.size() == errorsBefore;
}

// ---- checks on the mapped song -------------------------------------------

void checkGaps(const std::string& midiName, const MappedSong& m, Diagnostics& diag) {
    // A tick past kLastTick, or a gap from the lane's previous tick wider than kMaxLaneGap, is an
    // error.
    auto check = [&](const std::string& what, uint32_t tick, uint32_t prev, uint32_t offset) {
        if (tick > kLastTick)
            diag.errors.push_back(at(midiName, offset) + what + " lies at tick " + std::to_string(tick) +
                                  ", beyond the last usable tick 4294967294");
        else if (tick - prev > kMaxLaneGap)
            diag.errors.push_back(at(midiName, offset) + what + " at tick " + std::to_string(tick) + " lies " +
                                  std::to_string(tick - prev) + " ticks after the previous one (tick " +
                                  std::to_string(prev) + "); gaps over 16777215 ticks do not fit");
    };
    // The first tempo record, and below the first event of each lane, is measured from tick 0.
    uint32_t prev = 0;
    for (size_t i = 0; i < m.tempos.size(); ++i) {
        check("tempo record", m.tempos[i].tick, prev, m.tempoOffsets[i]);
        prev = m.tempos[i].tick;
    }
    for (int c = 0; c < 16; ++c) {
        // Channels without notes are left to checkChannels, which refuses any events on them.
        if (m.lanes[c][kNotes].empty()) continue;
        for (int l = 0; l < kLanes; ++l) {
            prev = 0;
            for (const LaneEvent& e : m.lanes[c][l]) {
                check(std::string("channel ") + std::to_string(c + 1) + " " + kLaneNames[l] + " event", e.tick, prev,
                      e.offset);
                prev = e.tick;
            }
        }
    }
}

// A channel with notes needs a patch for each program it changes to and, if it plays before its
// first program change, for program 0; a channel without notes may carry no events at all, and
// only its first such lane is reported.
void checkChannels(const std::string& midiName, const MappedSong& m, const TomlSong& song, Diagnostics& diag) {
    auto hasPatch = [&](unsigned p) { return p < song.programs.size() && song.programs[p].has_value(); };
    for (int c = 0; c < 16; ++c) {
        const auto& lanes = m.lanes[c];
        if (lanes[kNotes].empty()) {
            for (int l = 1; l < kLanes; ++l)
                if (!lanes[l].empty()) {
                    diag.errors.push_back(
                        at(midiName, lanes[l][0].offset) + "MIDI channel " + std::to_string(c + 1) + " has " +
                        kLaneNames[l] +
                        " events but no notes; the song image cannot carry events on a channel without notes");
                    break;
                }
            continue;
        }
        if (song.raw.patchMap) continue;  // taken as it stands: a program without a patch plays nothing
        for (const LaneEvent& e : lanes[kProgram])
            if (!hasPatch(e.a))
                diag.errors.push_back(at(midiName, e.offset) + "program change to program " + std::to_string(e.a) +
                                      " on MIDI channel " + std::to_string(c + 1) +
                                      ", but no patch has program = " + std::to_string(e.a));
        // Until its first program change a channel plays program 0.
        const LaneEvent& first = lanes[kNotes][0];
        // first.tick < the first program change's tick: a note at the same tick as that change
        // counts as using the new program.
        if ((lanes[kProgram].empty() || first.tick < lanes[kProgram][0].tick) && !hasPatch(0))
            diag.errors.push_back(
                at(midiName, first.offset) + "MIDI channel " + std::to_string(c + 1) +
                " plays a note before any program change, so it uses program 0, but no patch has program = 0");
    }
}

// The MIDI ticks of desc become image ticks that keep the MIDI file's time.
void placeTimes(const std::string& midiName, SongData& desc, Diagnostics& diag) {
    // placeSongTimes gives nothing when the placed ticks do not fit, and the ticks stay as
    // written; otherwise maxErrorFrames is the largest timing error, warned about above one
    // millisecond.
    const std::optional<SongTiming> timing = placeSongTimes(desc);
    if (!timing)
        diag.warnings.push_back(midiName +
                                ": the song's ticks do not fit the image once placed; they are taken as "
                                "written, and the player's time drifts from the MIDI file's");
    else if (timing->maxErrorFrames > kFramesPerMillisecond)
        diag.warnings.push_back(midiName + ": an event plays " + std::to_string(int64_t(timing->maxErrorFrames)) +
                                " frames off its MIDI time (more than 1 ms)");
}

// The bank (globals, patches, texts) and the events of desc become r.image.
bool writeImage(const std::string& tomlPath, const TomlSong& song, SongData& desc, CompileResult& r) {
    // Raw globalsExtra bytes follow the named globals, so the global block grows past its named
    // bytes.
    desc.globals = song.globals;
    desc.globals.insert(desc.globals.end(), song.raw.globalsExtra.begin(), song.raw.globalsExtra.end());
    desc.texts = song.texts;
    desc.rawEnd = song.raw.speech;
    // Raw timing replaces what the MIDI file gave; compileSong skips placeTimes in this case.
    if (song.raw.ticksPerQuarter) desc.ticksPerQuarter = *song.raw.ticksPerQuarter;
    if (song.raw.tempo) desc.tempos = *song.raw.tempo;
    std::vector<PatchData> patches;
    // Patches are indexed by program, so programs between named ones get neutral patches: patches
    // for programs 0 and 3 make four entries.
    for (const auto& p : song.programs) patches.push_back(p ? *p : neutralPatch());  // unused programs: neutral
    try {
        // Either call may throw std::invalid_argument when the data does not fit; that becomes an
        // error here and no image is left.
        desc.patchMap = song.raw.patchMap ? *song.raw.patchMap : writePatchMap(patches);
        r.image = writeSongImage(desc);
    } catch (const std::invalid_argument& e) {
        r.diag.errors.push_back(tomlPath + ": " + e.what());
        r.image.clear();
        return false;
    }
    return true;
}

bool parseToml(const SongSource& src, toml::table& root, Diagnostics& diag) {
    // A TOML text holds no zero byte: a MIDI file or an image given in its place is named as such.
    if (src.tomlText.find('\0') != std::string::npos) {
        // otherKindThan names the file's actual kind when it recognises one, and returns empty
        // otherwise.
        const std::string other = otherKindThan(
            FileKind::kSongFile, reinterpret_cast<const uint8_t*>(src.tomlText.data()), src.tomlText.size());
        diag.errors.push_back(src.tomlPath + ": " + (other.empty() ? "binary data, not a song file (TOML)" : other));
        return false;
    }
    try {
        // A syntax error arrives as toml::parse_error, whose source region gives the line and
        // column.
        root = toml::parse(src.tomlText, src.tomlPath);
    } catch (const toml::parse_error& e) {
        diag.errors.push_back(src.tomlPath + ":" + std::to_string(e.source().begin.line) + ":" +
                              std::to_string(e.source().begin.column) + ": " + std::string(e.description()));
        return false;
    }
    return true;
}

}  // namespace

// The MIDI mapping alone, with no TOML file and no checks; song is left untouched when mapping
// reports an error.
bool mapMidiToSong(const MidiFile& midi, const std::string& midiName, SongData& song, Diagnostics& diag) {
    MappedSong m;
    if (!mapMidi(midi, midiName, m, diag)) return false;
    toSongData(m, song);
    return true;
}

// Steps through each distinct tick at which a channel with notes has an event and counts the bytes
// that tick's stream takes with running status: a status byte whenever it differs from the
// previous one, then the data bytes. A channel changing program and playing two notes at one tick
// costs 2 + 3 + 2 = 7 bytes. Each tick above limit is returned with its size.
std::vector<StreamPeak> oversizedStreams(const SongData& s, uint32_t limit) {
    // Replays the scheduler's tick loop over absolute times: per channel at
    // most one program, one value per controller, one bend, and every due note.
    struct Cursor {
        size_t index = 0;
    };
    std::vector<StreamPeak> out;
    std::array<std::array<Cursor, kLanes>, 16> cur{};
    auto laneSize = [&](int c, int l) -> size_t {
        const ChannelEvents& ch = s.channels[c];
        if (l == kNotes) return ch.notes.size();
        if (l == kProgram) return ch.programs.size();
        if (l == kBend) return ch.bends.size();
        return ch.controllers[l - kCtl1].size();
    };
    auto tickOf = [&](int c, int l, size_t i) -> uint32_t {
        const ChannelEvents& ch = s.channels[c];
        if (l == kNotes) return ch.notes[i].tick;
        if (l == kProgram) return ch.programs[i].tick;
        if (l == kBend) return ch.bends[i].tick;
        return ch.controllers[l - kCtl1][i].tick;
    };
    for (;;) {
        bool any = false;
        // t becomes the smallest pending tick over all lanes; the all-ones start never survives
        // while any lane has an event left.
        uint32_t t = 0xFFFFFFFF;
        for (int c = 0; c < 16; ++c) {
            if (s.channels[c].notes.empty()) continue;
            for (int l = 0; l < kLanes; ++l)
                if (cur[c][l].index < laneSize(c, l)) {
                    t = std::min(t, tickOf(c, l, cur[c][l].index));
                    any = true;
                }
        }
        if (!any) break;
        uint32_t bytes = 0;
        // Reset per tick, so the first event of each tick pays its status byte.
        int lastStatus = -1;
        auto emit = [&](int status, uint32_t dataBytes) {
            if (status != lastStatus) ++bytes;
            lastStatus = status;
            bytes += dataBytes;
        };
        auto due = [&](int c, int l) { return cur[c][l].index < laneSize(c, l) && tickOf(c, l, cur[c][l].index) == t; };
        for (int c = 0; c < 16; ++c) {
            if (s.channels[c].notes.empty()) continue;
            // Controllers of one channel share status 0xB0 + c, so two controllers due together
            // cost 1 + 2 + 2 bytes.
            if (due(c, kProgram)) emit(0xC0 + c, 1), ++cur[c][kProgram].index;
            for (int k = 0; k < 7; ++k)
                if (due(c, kCtl1 + k)) emit(0xB0 + c, 2), ++cur[c][kCtl1 + k].index;
            if (due(c, kBend)) emit(0xE0 + c, 2), ++cur[c][kBend].index;
            while (due(c, kNotes)) emit(0x90 + c, 2), ++cur[c][kNotes].index;
        }
        if (bytes > limit) out.push_back({bytes, t});
    }
    return out;
}

// Used to refuse texts whose last characters are a duration with no phoneme after it.
bool textEndsWithDigits(const std::string& t) { return !t.empty() && t.back() >= '0' && t.back() <= '9'; }

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the phoneme name the interpreter matches at text[at], 0 for
// none: the names in table order, the text's bytes with bit 0x20 set.
size_t phonemeNameAt(const std::string& text, size_t at) {
    // The first matching name in table order wins; entries from kPausePhoneme on are never matched
    // by name.
    for (int e = 0; e < kPausePhoneme; ++e) {
        const char* name = kPhonemes[e].name;
        size_t i = 0;
        // OR-ing 0x20 maps 'A'..'Z' onto 'a'..'z' and leaves digits as they are, so "AH" and "ah"
        // compare alike.
        while (i < sizeof kPhonemes[e].name && name[i] != '\0' && at + i < text.size() &&
               name[i] == char(static_cast<unsigned char>(text[at + i]) | 0x20))
            ++i;
        // A name filling its whole array has no terminating zero, so reaching the array's size
        // also counts as a full match.
        if (i == sizeof kPhonemes[e].name || name[i] == '\0') return i;
    }
    return 0;
}

}  // namespace

// Walks the text as phonemeNameAt matches it: waits, an optional duration, then a phoneme name; a
// byte starting no name is a one-byte pause, and the letters among such bytes are gathered into
// runs of adjacent letters with their 0-based start.
std::vector<LetterRun> lettersNamingNoPhoneme(const std::string& text) {
    std::vector<LetterRun> runs;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '!' || text[at] == '_') {  // waits
            ++at;
            continue;
        }
        while (at < text.size() && isDigit(text[at])) ++at;  // a duration
        if (at == text.size()) break;
        if (const size_t n = phonemeNameAt(text, at)) {
            at += n;
            continue;
        }
        if (isLetter(text[at])) {
            // A letter extends the last run only when it directly follows it, so two unmatched
            // letters with a space between make two runs.
            if (runs.empty() || runs.back().position + runs.back().letters.size() != at) runs.push_back({at, ""});
            runs.back().letters += text[at];
        }
        ++at;  // a one-byte pause
    }
    return runs;
}

// TOML errors do not stop the MIDI file from being read and mapped, so one run reports problems in
// both files; checkChannels needs a well-read TOML file, and no image is written while any error
// stands.
CompileResult compileSong(const SongSource& src) {
    CompileResult r;
    Diagnostics& diag = r.diag;
    r.inputs.push_back(src.tomlPath);
    toml::table root;
    if (!parseToml(src, root, diag)) return r;
    TomlContext ctx{src.tomlPath, diag};
    TomlSong song;
    const bool tomlOk = readToml(ctx, root, song);
    // info is returned even when a later step fails.
    r.info = song.info;
    if (!song.midiNode) {
        diag.errors.push_back(src.tomlPath + ": no midi = \"FILE.mid\" names the song's MIDI file");
        return r;
    }

    // The MIDI file lies relative to the TOML file.
    const std::filesystem::path midiPath =
        std::filesystem::path(src.tomlPath).parent_path() / std::filesystem::path(song.midiPath);
    // lexically_normal drops "." and resolves ".." parts, so "songs/../a.mid" is reported as
    // "a.mid".
    const std::string midiName = midiPath.lexically_normal().string();
    r.inputs.push_back(midiName);
    std::vector<uint8_t> midiBytes;
    std::string err;
    // A read failure is reported at the midi = line of the TOML file.
    if (!src.readFile(midiName, midiBytes, err)) {
        ctx.error(song.midiNode->source(), err);
        return r;
    }
    MidiFile midi;
    if (!readMidi(midiBytes.data(), midiBytes.size(), midi, err)) {
        // When the bytes are some other known kind of file, that is reported instead of the
        // reader's byte-level error.
        const std::string other = otherKindThan(FileKind::kMidi, midiBytes.data(), midiBytes.size());
        diag.errors.push_back(midiName + ": " + (other.empty() ? err : other));
        return r;
    }
    MappedSong mapped;
    if (!mapMidi(midi, midiName, mapped, diag)) return r;
    checkGaps(midiName, mapped, diag);
    if (tomlOk) checkChannels(midiName, mapped, song, diag);

    SongData desc;
    toSongData(mapped, desc);
    for (const StreamPeak& p : oversizedStreams(desc, kMaxStreamBytes))
        diag.errors.push_back(midiName + ": tick " + std::to_string(p.tick) +
                              ": the events of this tick make an event stream of " + std::to_string(p.bytes) +
                              " bytes; the player holds at most 4095");
    // Errors from the TOML file count here too.
    if (!diag.errors.empty()) return r;
    if (song.raw.keepsSongTime()) placeTimes(midiName, desc, diag);

    if (!writeImage(src.tomlPath, song, desc, r)) return r;
    if (song.songLength) {  // the header's songLength word, when the song sets it explicitly
        // The word is written least significant byte first: songLength 0x00012345 gives 45 23 01
        // 00 at offsets 4..7.
        for (int i = 0; i < 4; ++i) r.image[4 + i] = uint8_t(*song.songLength >> (8 * i));
    }
    // Raw parts are taken as they stand; the image they make must still load.
    if (song.raw.node && !checkSongImage(r.image.data(), r.image.size(), err)) {
        ctx.error(song.raw.node->source(), "the raw parts make an image that does not load: " + err);
        r.image.clear();
    }
    return r;
}

// The TOML file alone: globals, patches, texts and raw parts with no events. Unlike compileSong,
// any TOML error stops it before writeImage.
CompileResult compileBank(const SongSource& src) {
    CompileResult r;
    r.inputs.push_back(src.tomlPath);
    toml::table root;
    if (!parseToml(src, root, r.diag)) return r;
    TomlContext ctx{src.tomlPath, r.diag};
    TomlSong song;
    if (!readToml(ctx, root, song)) return r;
    SongData desc;  // no events: the bank alone
    // writeImage's errors are already in r.diag, so its result needs no check.
    writeImage(src.tomlPath, song, desc, r);
    return r;
}

namespace {

// Reads the TOML file and hands compile a SongSource whose reader for further files is
// readFileBytes; a read failure returns a result holding only that error.
CompileResult compileFile(const std::string& tomlPath, CompileResult (*compile)(const SongSource&)) {
    std::vector<uint8_t> text;
    std::string err;
    if (!readFileBytes(tomlPath, text, err)) {
        CompileResult r;
        r.diag.errors.push_back(err);
        return r;
    }
    // The bytes become a string as they are, zero bytes included, so parseToml can recognise a
    // binary file.
    return compile({tomlPath, std::string(text.begin(), text.end()), readFileBytes});
}

}  // namespace

CompileResult compileSongFile(const std::string& tomlPath) { return compileFile(tomlPath, compileSong); }

CompileResult compileBankFile(const std::string& tomlPath) { return compileFile(tomlPath, compileBank); }

}  // namespace playtune
