// EventStream decoding and voice allocation.
#include "synth/engine/engine.h"
#include "synth/speech/speech_text.h"
#include "synth/engine/fpmode.h"

namespace playtune {

namespace {

// Ends a stream; processEvents returns on it before it can become the running status.
constexpr uint8_t kEndOfStream = 0xFD;
// Notes and controllers on this channel also drive the speech synthesizer.
constexpr int kSpeechChannel = kSingingChannel;

// Smallest stamp among the candidates, searching upward from voice 0 and
// replacing only on a strictly smaller stamp (ties go to the lower number).
int32_t pickVoice(const EngineState& s, int channel, bool ownOnly, bool releasedOnly) {
    // best stays -1 until a stamp below the counter turns up; first keeps the lowest-numbered
    // candidate as the fallback.
    int32_t best = -1, first = -1;
    // Only stamps strictly below the counter qualify. Example: stamps 5, 3, 3 with counter 9 pick
    // voice 1, since voice 2's equal stamp does not replace it.
    uint32_t bestStamp = s.noteCounter;
    for (int v = 0; v < kVoiceCount; ++v) {
        if (ownOnly && s.voiceChannel[v] != channel) continue;
        if (releasedOnly && s.voices[v].gate != 0) continue;
        if (first < 0) first = v;
        if (s.voiceStamp[v] < bestStamp) {
            best = v;
            bestStamp = s.voiceStamp[v];
        }
    }
    // Stamps are always below the counter unless it wrapped; then the first candidate.
    return best >= 0 ? best : first;
}

// Below the patch's polyphony a channel takes a free voice, else the oldest released voice of any
// channel, else the oldest of all. At the limit it steals only its own: with polyphony 2 and two
// owned, its oldest released one, else its oldest.
int32_t allocateVoice(const EngineState& s, int c) {
    // A program with no complete entry reads polyphony 0 from the silent patch, so owned < 0 never
    // holds and the own-channel search finds nothing.
    const uint8_t maxPolyphony = findPatch(s, s.controls[c].program)[kPolyphonyByte];
    uint32_t owned = 0;
    for (int v = 0; v < kVoiceCount; ++v) owned += s.voiceChannel[v] == c;
    if (owned < maxPolyphony) {
        for (int v = 0; v < kVoiceCount; ++v)
            if (s.voiceChannel[v] < 0) return v;
        // No free voice: take from any channel, preferring those whose gate is already 0.
        int32_t v = pickVoice(s, c, false, true);
        return v >= 0 ? v : pickVoice(s, c, false, false);
    }
    int32_t v = pickVoice(s, c, true, true);
    return v >= 0 ? v : pickVoice(s, c, true, false);  // -1 when the channel owns none (polyphony 0)
}

// Only the first gated voice, in voice order, of this channel and note is released; another voice
// holding the same note stays gated until a further note-off. The speech release happens whether
// or not a voice matches.
void noteOff(Engine& e, int c, uint8_t note) {
    EngineState& s = e.s;
    if (c == kSpeechChannel) speechNoteOff(e.speech);
    for (int v = 0; v < kVoiceCount; ++v) {
        if (s.voiceChannel[v] == c && s.voices[v].note == note && s.voices[v].gate) {
            voiceNoteOff(s.voices[v]);
            return;
        }
    }
}

void noteOn(Engine& e, int c, uint8_t note, uint8_t velocity) {
    EngineState& s = e.s;
    // A note-on with velocity 0 acts as a note-off.
    if (velocity == 0) {
        noteOff(e, c, note);
        return;
    }
    // Speech starts before allocation, so it starts even when no voice is found below.
    if (c == kSpeechChannel) speechNoteOn(e.speech);
    const int32_t v = allocateVoice(s, c);
    if (v < 0) return;  // a patch without polyphony plays nothing
    s.voiceChannel[v] = c;
    // The stamp is taken before the increment, so older notes always carry smaller stamps until
    // the counter wraps.
    s.voiceStamp[v] = s.noteCounter++;
    // voiceChannel must already be set: updateVoiceParams returns at once for a voice owned by no
    // channel.
    updateVoiceParams(e, v);
    voiceNoteOn(s.voices[v], note, velocity, s.rate);
}

// Controllers 1 to 7 are stored for modulation, 120 resets and frees the channel's voices, 123 to
// 127 release them; every other number is ignored.
void controlChange(Engine& e, int c, uint8_t k, uint8_t value) {
    EngineState& s = e.s;
    if (k >= 1 && k <= 7) {
        // Controller 1 lands in slot 0, controller 7 in slot 6.
        s.controls[c].controller[k - 1] = value;
        if (c == kSpeechChannel) speechController(e.speech, k, value);
    } else if (k == 120) {
        for (int v = 0; v < kVoiceCount; ++v) {
            if (s.voiceChannel[v] != c) continue;
            // Reinitialised with the engine's seeds, then freed for allocation.
            voiceInit(s.voices[v], e.seeds);
            s.voiceChannel[v] = -1;
        }
    } else if (k >= 123 && k <= 127) {
        if (c == kSpeechChannel) speechNoteOff(e.speech);
        for (int v = 0; v < kVoiceCount; ++v)
            if (s.voiceChannel[v] == c) voiceNoteOff(s.voices[v]);
    }
}

// A different program drops the channel's claim on its voices; the same program keeps them. Either
// way controllers 1 to 6 return to 0 while controller 7 keeps its value.
void programChange(EngineState& s, int c, uint8_t program) {
    program &= 0x7F;
    if (program != s.controls[c].program) {
        s.controls[c].program = program;
        for (int v = 0; v < kVoiceCount; ++v)
            if (s.voiceChannel[v] == c) s.voiceChannel[v] = -1;
    }
    for (int k = 0; k < 6; ++k) s.controls[c].controller[k] = 0;
}

}  // namespace

// Status bytes set the running status; the data bytes after them are read under it, so repeated
// messages may omit the status.
void processEvents(Engine& e, const uint8_t* p) {
    FpModeGuard mode;
    EngineState& s = e.s;
    for (;;) {
        uint8_t b = *p;
        if (b & 0x80) {
            if (b == kEndOfStream) return;
            // Kept in the state, so running status carries over from one call to the next.
            s.runningStatus = b;
            ++p;
        } else if (s.runningStatus >= 0xF0) {
            // System messages have no data bytes: a stray data byte after one
            // is skipped rather than re-read forever.
            ++p;
            continue;
        }
        // initEngine leaves the running status at 0, so data bytes before any status end the
        // stream.
        if (!(s.runningStatus & 0x80)) return;  // data byte with no status: end quietly
        // The low nibble is the channel; the high nibble selects the message.
        const int c = int(s.runningStatus & 0x0F);
        switch (s.runningStatus >> 4) {
            case 0x8:
                noteOff(e, c, p[0]);
                p += 2;
                break;
            case 0x9:
                noteOn(e, c, p[0], p[1]);
                p += 2;
                break;
            // Key pressure (two data bytes), channel pressure (one) and pitch bend (two) are
            // skipped unread.
            case 0xA: p += 2; break;
            case 0xB:
                controlChange(e, c, p[0], p[1]);
                p += 2;
                break;
            case 0xC:
                programChange(s, c, p[0]);
                p += 1;
                break;
            case 0xD: p += 1; break;
            case 0xE: p += 2; break;
            default:
                // 0xFF resets the engine with the same patch map, rate and size. initEngine also
                // zeroes the running status, so a data byte after it ends the stream. Other system
                // statuses do nothing here.
                if (s.runningStatus == 0xFF) initEngine(e, s.patchMap, s.sampleRate, s.patchMapSize);
                break;
        }
    }
}

}  // namespace playtune
