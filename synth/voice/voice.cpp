#include "synth/voice/voice.h"

namespace playtune {

void voiceInit(Voice&) {}
void voiceSet(Voice&, const float*) {}
void voiceNoteOn(Voice& v, int32_t note, int32_t velocity) {
    v.note = note;
    v.velocity = float(velocity);
    v.gate = 1;
}
void voiceNoteOff(Voice& v) { v.gate = 0; }
void voiceTick(Voice&) {}
void voiceRender(Voice&, int, float*, float*, float*) {}
float voiceUnitOutput(const Voice&, int) { return 0.0f; }
bool voiceEnded(const Voice& v) { return v.gate == 0; }

}  // namespace playtune
