// The instrument: one engine driven by live MIDI messages instead of a
// song's lanes. Everything here runs on the audio thread and neither
// allocates nor blocks; banks are built elsewhere and handed in whole.
#pragma once
#include <cstdint>

#include "plugin/lv2/bank.h"
#include "synth/engine/engine.h"

namespace playtune {

struct Instrument {
    Engine engine;
    const Bank* bank = nullptr;  // not owned; null: silent
    int32_t sampleRate = 0;
    bool rateSupported = false;
    uint32_t seed = 0;  // 0: the generators take the cycle counter
};

// Sets the host's rate; false when the engine cannot run at it (the
// instrument then stays silent).
bool instrumentSetRate(Instrument& in, int32_t sampleRate);

// Starts the engine from its initial state with the bank and the seed, as
// a song's reset does.
void instrumentStart(Instrument& in);

// One MIDI message. Channel messages that a song carries reach the engine
// (notes, program changes, controllers, bend) together with the controllers
// that silence a channel; system messages and malformed ones are ignored.
void instrumentMidi(Instrument& in, const uint8_t* message, uint32_t size);

// frameCount frames into left and right.
void instrumentRender(Instrument& in, float* left, float* right, uint32_t frameCount);

}  // namespace playtune
