/*
 * Defines every speech hook with an empty body: each call returns at once and leaves the binding,
 * the texts and the channel buffer untouched.
 */
#include "synth/engine/speech_binding.h"

namespace playtune {

void speechBindSampleRate(SpeechBinding&, int32_t) {}
void speechBindTables(SpeechBinding&) {}
void speechBindTexts(SpeechBinding&, const SpeechTexts&) {}
void speechBindTick(SpeechBinding&) {}
void speechBindRender(SpeechBinding&, float*, int) {}
void speechBindController(SpeechBinding&, int, int) {}
void speechBindNoteOn(SpeechBinding&) {}
void speechBindNoteOff(SpeechBinding&) {}

}  // namespace playtune
