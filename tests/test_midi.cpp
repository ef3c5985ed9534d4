// Standard MIDI File reader and writer of the song tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "songformat/midi_file.h"

using namespace playtune;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one chunk as a four-character id, a 32-bit length with the most significant byte first,
// then the body; a 6-byte body gets the length bytes 00 00 00 06.
Bytes chunk(const char* id, const Bytes& body) {
    Bytes out(id, id + 4);
    const uint32_t n = uint32_t(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));  // big-endian length
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The header chunk holds format, track count and division as three big-endian 16-bit fields, so it
// is 14 bytes long and the first track's events begin at file byte 22, the base of every offset
// checked below.
Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
    return chunk("MThd", {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
                          uint8_t(division >> 8), uint8_t(division)});
}

// Appends each track chunk after the header in the given order, with no checks, so malformed files
// can be built too.
Bytes file(const Bytes& head, std::initializer_list<Bytes> tracks) {
    Bytes out = head;
    for (const Bytes& t : tracks) out.insert(out.end(), t.begin(), t.end());
    return out;
}

// Fails the current test, showing the reader's error text, when parsing fails, yet still returns
// whatever the reader left in f.
MidiFile read(const Bytes& bytes) {
    MidiFile f;
    std::string error;
    EXPECT_TRUE(readMidi(bytes.data(), bytes.size(), f, error)) << error;
    return f;
}

}  // namespace

TEST(MidiReader, RunningStatusAndBothNoteOffForms) {
    // Delta times, running status across note ons, a note off (0x80) and a
    // note on with velocity 0, a two-byte delta (0x81 0x00 = 128 ticks).
    const Bytes bytes = file(header(0, 1, 96), {chunk("MTrk", {0x00, 0x93, 60,   100,      // note on ch 4
                                                               0x10, 62,   90,             // running status
                                                               0x81, 0x00, 0x83, 60,  64,  // note off
                                                               0x00, 0x93, 62,   0,        // velocity 0
                                                               0x00, 0xFF, 0x2F, 0x00})});
    const MidiFile f = read(bytes);
    ASSERT_EQ(f.tracks.size(), 1u);
    // The reader drops the end-of-track meta event, so only the four note events remain.
    const auto& e = f.tracks[0].events;
    ASSERT_EQ(e.size(), 4u);  // end of track is not kept
    struct Want {
        uint32_t tick;
        uint8_t status, d1, d2;
        uint32_t offset;
    };
    // Each offset is the file position of the event's first delta byte: 22, then 26 after one
    // four-byte event, 29 after the three-byte running-status event, and 34 after the two-byte
    // delta and three-byte note off.
    const Want want[] = {
        {0, 0x93, 60, 100, 22}, {16, 0x93, 62, 90, 26}, {144, 0x83, 60, 64, 29}, {144, 0x93, 62, 0, 34}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].tick, want[i].tick) << i;
        EXPECT_EQ(e[i].status, want[i].status) << i;
        EXPECT_EQ(e[i].data1, want[i].d1) << i;
        EXPECT_EQ(e[i].data2, want[i].d2) << i;
        EXPECT_EQ(e[i].offset, want[i].offset) << i;
    }
    // The channel is the status's low nibble counted from zero, so 0x93 gives 3 while the byte
    // comment counts from one.
    EXPECT_EQ(e[1].channel(), 3);
}

TEST(MidiReader, MetaAndSysexCancelRunningStatus) {
    const Bytes bytes =
        file(header(0, 1, 96),
             {chunk("MTrk", {0x00, 0xC2, 5,                                     // program change, one data byte
                             0x00, 7,                                           // running status program 7
                             0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x00, 0x40})});  // data byte after a meta event
    MidiFile f;
    std::string error;
    EXPECT_FALSE(readMidi(bytes.data(), bytes.size(), f, error));
    // Counting from byte 22, the stray 0x40 sits at byte 34, after the accepted zero delta, so the
    // error names the data byte itself rather than its delta.
    EXPECT_EQ(error, "byte 34: data byte 0x40 without a status byte (no running status)");

    // Here running status follows only the program change, and the sysex and tempo events are
    // whole; no end-of-track event is needed for the read to succeed.
    const Bytes ok = file(header(0, 1, 96), {chunk("MTrk", {0x00, 0xC2, 5, 0x00, 7, 0x00, 0xF0, 0x02, 0x43, 0xF7, 0x00,
                                                            0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})});
    const MidiFile g = read(ok);
    ASSERT_EQ(g.tracks[0].events.size(), 4u);
    EXPECT_EQ(g.tracks[0].events[1].data1, 7);
    EXPECT_EQ(g.tracks[0].events[2].kind(), 0xF0);
    // The sysex payload keeps its closing 0xF7, since the length byte 0x02 counts it.
    EXPECT_EQ(g.tracks[0].events[2].payload, (Bytes{0x43, 0xF7}));
    EXPECT_EQ(g.tracks[0].events[3].data1, kMetaTempo);
    // 0x07A120 is 500000.
    EXPECT_EQ(g.tracks[0].events[3].payload, (Bytes{0x07, 0xA1, 0x20}));
}

TEST(MidiReader, SkipsUnknownChunksAndKeepsTrackOrder) {
    // The unknown chunk between the header and the tracks is skipped without error and does not
    // count as a track.
    const Bytes bytes = file(header(1, 2, 480), {chunk("XFIH", {1, 2, 3}), chunk("MTrk", {0x00, 0x90, 1, 1}),
                                                 chunk("MTrk", {0x05, 0x91, 2, 2})});
    const MidiFile f = read(bytes);
    EXPECT_EQ(f.format, 1);
    EXPECT_EQ(f.division, 480);
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].events[0].data1, 1);
    // Ticks restart at zero in each track, so the second track's first event sits at its own delta
    // of 5.
    EXPECT_EQ(f.tracks[1].events[0].tick, 5u);
}

TEST(MidiReader, KeepsWhereEachTrackEnds) {
    // End of track 40 ticks after the last note; a track without one ends
    // with its last event; the writer puts end of track back where it was.
    const MidiFile f = read(file(header(1, 2, 96), {chunk("MTrk", {0x00, 0x90, 60, 1, 0x28, 0xFF, 0x2F, 0x00}),
                                                    chunk("MTrk", {0x00, 0x90, 60, 1, 0x10, 0x80, 60, 0})}));
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].endTick, 40u);
    EXPECT_EQ(f.tracks[1].endTick, 16u);
    // A round trip through the writer must keep both ends, which shows that the writer emits an
    // end of track at the kept end tick.
    const MidiFile back = read(writeMidi(f));
    EXPECT_EQ(back.tracks[0].endTick, 40u);
    EXPECT_EQ(back.tracks[1].endTick, 16u);
}

TEST(MidiReader, RejectsMalformedFilesWithTheOffset) {
    const Bytes track = chunk("MTrk", {0x00, 0x90, 60, 100});
    Bytes truncated = file(header(0, 1, 96), {track});
    // Dropping the last byte leaves 3 of the chunk's declared 4 bytes, so the chunk that starts at
    // byte 14 runs past the end.
    truncated.pop_back();
    Bytes cutMessage = file(header(0, 1, 96), {chunk("MTrk", {0x00, 0x90, 60})});
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // Header faults report the offset of the field at fault: format at 8, track count at 10,
    // division at 12. Track faults report the offset of the event's delta, status or data byte.
    const Case cases[] = {
        {"not MIDI", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "byte 0: not a Standard MIDI File (no \"MThd\" header)"},
        {"empty", {}, "byte 0: not a Standard MIDI File (no \"MThd\" header)"},
        {"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "byte 10: the file is truncated inside its header"},
        {"truncated chunk", truncated,
         "byte 14: the file is truncated: a chunk of 4 bytes runs past the end of the file"},
        {"missing track", header(1, 2, 96), "byte 14: the file is truncated: it ends after 0 of 2 tracks"},
        {"format 2", header(2, 1, 96), "byte 8: format 2 (independent sequences) is not supported; use format 0 or 1"},
        {"format 0 with two tracks", header(0, 2, 96),
         "byte 10: a format 0 file must have exactly one track, this one declares 2"},
        {"SMPTE", header(0, 1, 0xE728),
         "byte 12: SMPTE time division is not supported; the song needs ticks per quarter note"},
        {"division 0", header(0, 1, 0), "byte 12: the division (ticks per quarter note) is 0"},
        {"message past chunk", cutMessage, "byte 25: channel message runs past the end of its track chunk"},
        {"long varlen", file(header(0, 1, 96), {chunk("MTrk", {0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1})}),
         "byte 22: delta time is a variable-length number longer than 4 bytes"},
        {"system message", file(header(0, 1, 96), {chunk("MTrk", {0x00, 0xF8})}),
         "byte 23: status byte 0xF8 is not allowed in a MIDI file"},
        {"data byte with top bit", file(header(0, 1, 96), {chunk("MTrk", {0x00, 0x90, 0x80, 1})}),
         "byte 24: data byte 0x80 of status 0x90 has its top bit set (message cut short)"},
        {"meta past chunk", file(header(0, 1, 96), {chunk("MTrk", {0x00, 0xFF, 0x01, 0x05, 'a'})}),
         "byte 22: event of 5 data bytes runs past the end of its track chunk"},
    };
    // Each case must fail and give the exact message, offset included.
    for (const Case& c : cases) {
        MidiFile f;
        std::string error;
        EXPECT_FALSE(readMidi(c.bytes.data(), c.bytes.size(), f, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(MidiWriter, UsesRunningStatusAndReadsBackExactly) {
    MidiFile f;
    f.format = 1;
    f.division = 128;
    MidiTrack t;
    // Builds a channel event with an empty payload.
    auto ev = [](uint32_t tick, uint8_t s, uint8_t a, uint8_t b) {
        MidiEvent e;
        e.tick = tick;
        e.status = s;
        e.data1 = a;
        e.data2 = b;
        return e;
    };
    // The note-on with velocity 0 keeps status 0x90, so the writer can drop its status byte; the
    // program change switches to 0xC0 and has to write it.
    t.events = {midiTempo(0, 371519), midiTimeSignature(0, 3, 2, 8), ev(0, 0x90, 60, 100),
                ev(200, 0x90, 60, 0), ev(200, 0xC0, 3, 0),           ev(20000, 0xE0, 0x12, 0x40)};
    f.tracks.push_back(t);
    const Bytes bytes = writeMidi(f);
    // Deltas as variable-length numbers: 200 = 0x81 0x48, 19800 = 0x81 0x9A 0x58.
    const Bytes expectedTrack = {0x00, 0xFF, 0x51, 0x03, 0x05, 0xAB, 0x3F,  // 371519
                                 0x00, 0xFF, 0x58, 0x04, 3,    2,    24,   8,    0x00,
                                 0x90, 60,   100,  0x81, 0x48, 60,   0,                 // 200 ticks, running status
                                 0x00, 0xC0, 3,    0x81, 0x9A, 0x58, 0xE0, 0x12, 0x40,  // 19800 ticks
                                 0x00, 0xFF, 0x2F, 0x00};
    // The whole file is compared byte for byte, including the final end of track at delta 0
    // straight after the pitch bend.
    EXPECT_EQ(bytes, file(header(1, 1, 128), {chunk("MTrk", expectedTrack)}));
    const MidiFile back = read(bytes);
    // Reading back drops the written end of track, so the event count matches the input exactly.
    ASSERT_EQ(back.tracks[0].events.size(), t.events.size());
    // Tick, status, first data byte and payload are compared for each event, which covers the
    // tempo and time-signature payloads as well as the channel messages.
    for (size_t i = 0; i < t.events.size(); ++i) {
        EXPECT_EQ(back.tracks[0].events[i].tick, t.events[i].tick) << i;
        EXPECT_EQ(back.tracks[0].events[i].status, t.events[i].status) << i;
        EXPECT_EQ(back.tracks[0].events[i].data1, t.events[i].data1) << i;
        EXPECT_EQ(back.tracks[0].events[i].payload, t.events[i].payload) << i;
    }
}
