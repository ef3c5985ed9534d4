/*
 * Serialises SongData in a fixed order: ticks per quarter, song length, the tempo track, one lane
 * group per channel, globals and patch map each behind a size word, then the speech section or
 * rawEnd. putLane gives every lane the same layout: a count word, three byte planes of 24-bit tick
 * deltas, then one plane per value field.
 */
#include "songformat/image_writer.h"

#include <algorithm>
#include <stdexcept>

namespace playtune {

namespace {

// Little-endian: 0x01020304 is written as 04 03 02 01.
void putWord(std::vector<uint8_t>& out, uint32_t w) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
}

// Writes N records of (time, fields...) column-wise: three time-delta columns,
// then one column per value field, each value a delta from the previous record.
template <typename Event, typename Fields>
void putLane(std::vector<uint8_t>& out, std::vector<Event> events, Fields fields) {
    // A stable sort keeps events that share a tick in their given order, such as a note off before
    // a note on.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    putWord(out, uint32_t(events.size()));
    std::vector<uint32_t> deltas;
    uint32_t last = 0;
    for (const Event& e : events) {
        // The first delta is measured from tick 0; a gap above 0xFFFFFF throws, since only three
        // bytes of each delta are stored.
        uint32_t d = e.tick - last;
        if (d > 0xFFFFFFu) throw std::invalid_argument("event gap exceeds 16777215 ticks");
        deltas.push_back(d);
        last = e.tick;
    }
    // Byte b of every delta is written before byte b+1: deltas 0x000102 and 5 give 02 05, then 01
    // 00, then 00 00.
    for (int b = 0; b < 3; ++b)
        for (uint32_t d : deltas) out.push_back(uint8_t(d >> (8 * b)));
    // The field count comes from the first event because every event of a lane yields an array of
    // the same size; an empty lane writes only its count word.
    size_t fieldCount = events.empty() ? 0 : fields(events[0]).size();
    for (size_t f = 0; f < fieldCount; ++f) {
        uint8_t prev = 0;
        for (const Event& e : events) {
            uint8_t v = fields(e)[f];
            // Each value is stored as its difference from the previous record modulo 256, the
            // first measured from 0: values 10 and 7 become 10 and 253.
            out.push_back(uint8_t(v - prev));
            prev = v;
        }
    }
}

uint32_t lastTick(const SongData& s) {
    uint32_t t = 0;
    auto upd = [&t](const auto& lane) {
        for (const auto& e : lane) t = std::max(t, e.tick);
    };
    upd(s.tempos);
    for (const ChannelEvents& c : s.channels) {
        // This matches the writer, which emits only a zero word for a noteless channel, so that
        // channel's other events never set the song length.
        if (c.notes.empty()) continue;  // a channel without notes carries nothing
        upd(c.notes);
        upd(c.programs);
        upd(c.bends);
        for (const auto& l : c.controllers) upd(l);
    }
    return t;
}

}  // namespace

std::vector<uint8_t> writeSongImage(const SongData& s) {
    std::vector<uint8_t> out;
    putWord(out, s.ticksPerQuarter);
    putWord(out, s.songLength ? s.songLength : lastTick(s));

    // Tempo track: time columns, a column of 32-bit tempo words, three signature columns.
    std::vector<TempoEvent> tempos = s.tempos;
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoEvent& a, const TempoEvent& b) { return a.tick < b.tick; });
    putWord(out, uint32_t(tempos.size()));
    uint32_t last = 0;
    std::vector<uint32_t> deltas;
    for (const TempoEvent& t : tempos) {
        if (t.tick - last > 0xFFFFFFu) throw std::invalid_argument("tempo gap exceeds 16777215 ticks");
        deltas.push_back(t.tick - last);
        last = t.tick;
    }
    for (int b = 0; b < 3; ++b)
        for (uint32_t d : deltas) out.push_back(uint8_t(d >> (8 * b)));
    // Tempo values are not delta-coded: each full 32-bit word follows the time planes, then one
    // plane for each signature byte.
    for (const TempoEvent& t : tempos) putWord(out, t.usPerQuarter);
    for (const TempoEvent& t : tempos) out.push_back(t.numerator);
    for (const TempoEvent& t : tempos) out.push_back(t.denominator);
    for (const TempoEvent& t : tempos) out.push_back(t.third);

    for (const ChannelEvents& c : s.channels) {
        if (c.notes.empty()) {
            putWord(out, 0);
            continue;
        }
        putLane(out, c.notes, [](const NoteEvent& e) { return std::array<uint8_t, 2>{e.note, e.velocity}; });
        putLane(out, c.programs, [](const ByteEvent& e) { return std::array<uint8_t, 1>{e.value}; });
        putLane(out, c.bends, [](const BendEvent& e) { return std::array<uint8_t, 2>{e.low, e.high}; });
        for (const auto& lane : c.controllers)
            putLane(out, lane, [](const ByteEvent& e) { return std::array<uint8_t, 1>{e.value}; });
    }

    putWord(out, uint32_t(s.globals.size()));
    out.insert(out.end(), s.globals.begin(), s.globals.end());
    putWord(out, uint32_t(s.patchMap.size()));
    out.insert(out.end(), s.patchMap.begin(), s.patchMap.end());

    const std::vector<uint8_t> end = s.rawEnd ? *s.rawEnd : writeSpeechSection(s.texts);
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

std::vector<uint8_t> writeSpeechSection(const std::vector<std::string>& texts) {
    std::vector<uint8_t> out;
    if (texts.empty()) {
        putWord(out, 0);
        return out;
    }
    if (texts.size() > 256) throw std::invalid_argument("more than 256 speech texts");
    std::vector<uint8_t> block;
    putWord(block, uint32_t(texts.size()));
    // Offsets count from the start of the block, past the count word and the offset table: texts
    // "ab" and "c" get offsets 12 and 15.
    uint32_t offset = 4 + 4 * uint32_t(texts.size());
    for (const std::string& t : texts) {
        putWord(block, offset);
        offset += uint32_t(t.size()) + 1;
    }
    for (const std::string& t : texts) {
        block.insert(block.end(), t.begin(), t.end());
        block.push_back(0);
    }
    if (block.size() > 8191) throw std::invalid_argument("speech block exceeds 8191 bytes");
    putWord(out, uint32_t(block.size()));
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::vector<uint8_t> writePatchMap(const std::vector<PatchData>& patches) {
    std::vector<uint8_t> out;
    // Offsets count from the start of the map: with two patches the first sits at 8, and the
    // second sits kPatchHeaderBytes plus kModEntryBytes per modulation entry of the first after
    // it.
    uint32_t offset = 4 * uint32_t(patches.size());
    for (const PatchData& p : patches) {
        putWord(out, offset);
        offset += kPatchHeaderBytes + kModEntryBytes * uint32_t(p.mods.size());
    }
    for (const PatchData& p : patches) {
        if (p.mods.size() > 255) throw std::invalid_argument("more than 255 modulation entries");
        out.insert(out.end(), p.voice.begin(), p.voice.end());
        out.insert(out.end(), p.channel.begin(), p.channel.end());
        out.push_back(p.maxPolyphony);
        out.push_back(uint8_t(p.mods.size()));
        for (const ModData& m : p.mods) {
            out.push_back(m.source);
            out.push_back(m.amount);
            out.push_back(m.dest);
        }
    }
    return out;
}

}  // namespace playtune
