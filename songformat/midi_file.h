// Standard MIDI Files, formats 0 and 1 with a ticks-per-quarter division:
// a bounds-checked reader that keeps every event with its absolute tick and
// its byte offset in the file, and a writer using running status.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace playtune {

constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaTimeSignature = 0x58;

struct MidiEvent {
    uint32_t tick = 0;             // absolute, from the start of the track
    uint32_t offset = 0;           // byte offset in the file of the event's delta time (reader only)
    uint8_t status = 0;            // 0x80..0xEF channel message, 0xF0 or 0xF7 sysex, 0xFF meta
    uint8_t data1 = 0;             // channel messages: first data byte; meta: the meta type
    uint8_t data2 = 0;             // channel messages with two data bytes
    std::vector<uint8_t> payload;  // meta and sysex data

    uint8_t kind() const { return status < 0xF0 ? uint8_t(status & 0xF0) : status; }
    int channel() const { return status & 0x0F; }
};

struct MidiTrack {
    std::vector<MidiEvent> events;  // in file order, ticks never decreasing
    // Where the track ends: its end-of-track event's tick (the reader: the
    // last event's when there is none). The writer puts end of track here,
    // or at the last event if that is later.
    uint32_t endTick = 0;
};

struct MidiFile {
    uint16_t format = 1;
    uint16_t division = 96;  // ticks per quarter note
    std::vector<MidiTrack> tracks;
};

// Reads a whole file image. On failure error holds "byte N: what is wrong"
// (N the offset where the problem lies). End-of-track events are not kept.
bool readMidi(const uint8_t* data, size_t size, MidiFile& out, std::string& error);

// Writes the file; each track gets an end-of-track event at its endTick or
// its last event's tick, whichever is later.
// Events of a track must be in tick order.
std::vector<uint8_t> writeMidi(const MidiFile& file);

// Helpers for the meta events the song tools use.
MidiEvent midiTempo(uint32_t tick, uint32_t usPerQuarter);  // usPerQuarter < 2^24
MidiEvent midiTimeSignature(uint32_t tick, uint8_t numerator, uint8_t denominatorPower, uint8_t thirtySeconds);

}  // namespace playtune
