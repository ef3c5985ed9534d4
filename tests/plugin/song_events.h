// A song's events at ticks, and the format 0 MIDI file a bank names for
// them: 50 ticks per quarter at 500000 us per quarter, so every tick is
// exactly 441 frames at 44100 Hz.
#pragma once
#include <cstdint>
#include <vector>

#include "songformat/midi_file.h"

namespace playtune::test {

constexpr uint16_t kTicksPerQuarter = 50;
constexpr uint32_t kFramesPerTick = 441;

struct Event {
    uint32_t tick;
    uint8_t status, data1, data2;
};

inline std::vector<uint8_t> midiFile(const std::vector<Event>& events) {
    MidiFile f;
    f.format = 0;
    f.division = kTicksPerQuarter;
    MidiTrack t;
    t.events.push_back(midiTempo(0, 500000));
    for (const Event& e : events) {
        MidiEvent m;
        m.tick = e.tick;
        m.status = e.status;
        m.data1 = e.data1;
        m.data2 = e.data2;
        t.events.push_back(m);
    }
    f.tracks.push_back(t);
    return writeMidi(f);
}

}  // namespace playtune::test
