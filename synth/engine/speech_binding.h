// The engine's hooks into the speech synthesizer that sings on channel 15.
#pragma once
#include <cstdint>

#include "player/song_image.h"

namespace playtune {

struct SpeechBinding {
    int32_t placeholder;
};

void speechBindSampleRate(SpeechBinding& s, int32_t sampleRate);  // speechSetSampleRate
void speechBindTables(SpeechBinding& s);                            // speechBuildTables
void speechBindTexts(SpeechBinding& s, const SpeechTexts& texts);   // setSpeechTexts
void speechBindTick(SpeechBinding& s);                              // once per internal frame
void speechBindRender(SpeechBinding& s, float* channelBuffer, int n);
void speechBindController(SpeechBinding& s, int controller, int value);
void speechBindNoteOn(SpeechBinding& s);
void speechBindNoteOff(SpeechBinding& s);

}  // namespace playtune
