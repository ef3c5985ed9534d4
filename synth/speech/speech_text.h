// Phoneme text interpreter: walks the current text once per internal frame
// and sets the formant synthesizer's target parameters.
//
// Text syntax (bytes, letters in either case): a phoneme name; digits before
// a name multiply its duration (none or 0 means 1); "!" waits for a note on
// and "_" for a note off on channel 15; any other byte is a one-byte pause;
// the end of the text starts it again.
#pragma once
#include <cstdint>

#include "synth/speech/formant.h"

namespace playtune {

// Resets the interpreter and the synthesizer (speed 3, formant scale 1,
// text entry 0) and sets up the output stage. speechSetSampleRate first.
void speechBuildTables(Speech& sp);

// `texts` points at the player's table of 256 texts (nullptr entries are
// empty); the first 64 are taken and entry 0 becomes the current text,
// without resetting anything else.
void setSpeechTexts(Speech& sp, const char* const* texts);

// Controllers of channel 15: 4 selects a text (v < 63, with a reset) or
// sets the speed to v - 63; 5 scales the formant frequencies by
// 2^((v - 64) / 128). Others do nothing.
void speechController(Speech& sp, int32_t k, int32_t v);

// One internal frame of the interpreter: moves the target parameter set.
void speechTick(Speech& sp);

void speechNoteOn(Speech& sp);   // releases a "!" wait
void speechNoteOff(Speech& sp);  // releases a "_" wait

}  // namespace playtune
