// The instrument: one engine driven by live MIDI messages instead of a
// song's lanes. Everything here runs on the audio thread and neither
// allocates nor blocks; banks are built elsewhere and handed in whole.
//
// The engine always runs at its own rate, 44100 Hz, where a bank plays
// exactly as its compiled song: the host's rate only changes how its frames
// are converted for the host (see rate_converter.h).
#pragma once
#include <cstdint>

#include "plugin/lv2/bank.h"
#include "plugin/lv2/rate_converter.h"
#include "synth/engine/engine.h"

namespace playtune {

// Messages that share a host frame, held until the frame is complete.
constexpr uint32_t kMaxQueuedMidi = 256;
struct QueuedMidi {
    uint8_t bytes[3];
    uint8_t size;
    uint8_t rank;  // place in a tick of a song: channel, then lane
};

struct Instrument {
    Engine engine;
    const Bank* bank = nullptr;  // not owned; null: silent
    RateConverter converter;
    bool rateSupported = false;
    uint32_t seed = 0;          // 0: the generators take the cycle counter
    uint64_t hostFrames = 0;    // handed to the host since the start
    uint64_t engineFrames = 0;  // rendered by the engine since the start
    QueuedMidi queued[kMaxQueuedMidi] = {};
    uint32_t queuedCount = 0;
};

// Sets the host's rate, off the audio thread; false when the instrument
// cannot play at it (it then stays silent).
bool instrumentSetRate(Instrument& in, int32_t hostRate);
void instrumentFree(Instrument& in);

// Host frames the output runs behind the engine: 0 at 44100 Hz.
uint32_t instrumentLatency(const Instrument& in);

// Starts the engine from its initial state with the bank and the seed, as
// a song's reset does.
void instrumentStart(Instrument& in);

// Right after a start at a host's transport position: every channel takes
// the program, controllers and bend that the bank's song has in effect just
// before that position, as if the song had played up to it, and the singer
// her speed, text and place in it.
void instrumentChase(Instrument& in, uint64_t hostFrame);

// One MIDI message, at the engine frame of the host frame rendered next. Channel
// messages that a song carries reach the engine (notes, program changes,
// controllers, bend) together with the controllers that silence a channel;
// system messages and malformed ones are ignored.
void instrumentMidi(Instrument& in, const uint8_t* message, uint32_t size);

// Messages that arrive at one host frame: queued, then applied together in
// the order a song's scheduler takes a tick's lanes (channel by channel:
// program, controllers 1..7, other controllers, bend, notes, each lane in
// arrival order), whatever order the host delivered them in. A host that
// sends controllers before the program change at the same time, as
// sequencers do, would otherwise have the program change reset them.
void instrumentQueueMidi(Instrument& in, const uint8_t* message, uint32_t size);
void instrumentFlushMidi(Instrument& in);

// frameCount host frames into left and right.
void instrumentRender(Instrument& in, float* left, float* right, uint32_t frameCount);

}  // namespace playtune
