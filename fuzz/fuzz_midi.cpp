// The MIDI file reader. A file it reads must write back to a file that reads
// to the same events, and must map onto song lanes without crashing.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "songformat/midi_file.h"
#include "songformat/song_compiler.h"

using namespace playtune;

namespace {

bool sameEvents(const MidiFile& a, const MidiFile& b) {
    if (a.format != b.format || a.division != b.division || a.tracks.size() != b.tracks.size()) return false;
    for (size_t t = 0; t < a.tracks.size(); ++t) {
        const auto& x = a.tracks[t].events;
        const auto& y = b.tracks[t].events;
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].tick != y[i].tick || x[i].status != y[i].status || x[i].data1 != y[i].data1 ||
                x[i].data2 != y[i].data2 || x[i].payload != y[i].payload)
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiFile midi;
    std::string error;
    if (!readMidi(data, size, midi, error)) {
        fuzz::require(!error.empty(), "a refused MIDI file comes with a reason");
        return 0;
    }
    const std::vector<uint8_t> again = writeMidi(midi);
    MidiFile reread;
    fuzz::require(readMidi(again.data(), again.size(), reread, error), "a written MIDI file reads back: " + error);
    fuzz::require(sameEvents(midi, reread), "a written MIDI file reads back to the same events");
    SongData song;
    Diagnostics diag;
    mapMidiToSong(midi, "fuzz.mid", song, diag);
    return 0;
}
