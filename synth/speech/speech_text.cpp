#include "synth/speech/speech_text.h"

#include <cmath>

#include "synth/params/param_table.h"
#include "synth/voice/dsp.h"

namespace playtune {

namespace {

const char kEmptyText[] = "";

const char* textOrEmpty(const char* t) { return t ? t : kEmptyText; }

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The steps below treat a speed of 0 (or less) as 1: one speech step per
// internal frame. Taken literally it would divide by zero in the glide.
int32_t effectiveSpeed(const Speech& sp) { return sp.speechSpeed > 0 ? sp.speechSpeed : 1; }

// Reads an optional duration multiplier and one phoneme name at textPos.
void readPhoneme(SpeechState& s) {
    const char* p = s.textPos;
    uint32_t mult = 0;  // 32-bit, wraps like the original arithmetic
    while (isDigit(static_cast<unsigned char>(*p))) {
        mult = mult * 10u + uint32_t(*p - '0');
        ++p;
    }
    s.durationMult = mult == 0 ? 1 : int32_t(mult);
    s.frameSlot = 0;
    s.phoneme = kPausePhoneme;
    if (*p == '\0') {
        // Digits at the very end: a pause of that length; the terminator
        // stays in place so that the next phoneme wraps the text.
        s.textPos = p;
        return;
    }
    // Entries in table order, text bytes with bit 0x20 set so case does not
    // matter. A NUL in the text never matches (it reads as a space), so the
    // comparison stops at the terminator.
    for (int e = 0; e < kPausePhoneme; ++e) {
        const char* name = kPhonemes[e].name;
        int i = 0;
        while (i < 4 && name[i] != '\0' && name[i] == char(static_cast<unsigned char>(p[i]) | 0x20)) ++i;
        if (i == 4 || name[i] == '\0') {
            s.phoneme = e;
            s.textPos = p + i;
            return;
        }
    }
    s.textPos = p + 1;  // a one-byte pause
}

// Step to the next frame row. Returns false when the text asks to wait.
bool nextFrame(SpeechState& s, int32_t speed) {
    s.frameSlot += 1;
    const bool moreRows = s.frameSlot < 4 && kPhonemes[s.phoneme].rows[s.frameSlot] != kEndOfRows;
    if (!moreRows) {
        const unsigned char c = static_cast<unsigned char>(*s.textPos);
        if (c == '\0') {
            // Wrap around; the first step of the next frame is one internal frame.
            s.durationMult = 1;
            s.stepLeft = 1;
            s.phoneme = kPausePhoneme;
            s.frameSlot = 0;
            s.textPos = s.textStart;
            const char first = *s.textStart;
            if (first != '\0' && first != '!' && first != '_') readPhoneme(s);
        } else if (c == '!' || c == '_') {
            if (c == '!') s.waitNoteOn = 1;
            else s.waitNoteOff = 1;
            s.textPos += 1;
            s.stepLeft = 0;
            s.frameTicks = 0;
            return false;
        } else {
            readPhoneme(s);
        }
    }
    s.prevFrame = s.curFrame;
    s.curFrame = kPhonemes[s.phoneme].rows[s.frameSlot];
    int32_t ticks = roundToInt(float(s.durationMult) * kPhonemeFrames[s.curFrame].v[kColDur]);
    // 0 steps means 1. A multiplier that wrapped past 2^31 could make it
    // negative or out of range; that too plays as one step rather than a NaN glide.
    if (ticks < 1) ticks = 1;
    s.invFrameLen = 1.0f / float(int64_t(ticks) * speed);
    s.frameTicks = ticks - 1;
    return true;
}

}  // namespace

void speechBuildTables(Speech& sp) {
    // The frame table is compiled in already decoded (phonemes.cpp).
    speechReset(sp);
    sp.formantScale = 1.0f;
    sp.speechSpeed = 3;
    sp.state.textStart = sp.state.textPos = textOrEmpty(sp.texts[0]);
    speechSetupOutput(sp);
}

void setSpeechTexts(Speech& sp, const char* const* texts) {
    for (int i = 0; i < kSpeechTextCount; ++i) sp.texts[i] = texts[i];
    sp.state.textStart = sp.state.textPos = textOrEmpty(sp.texts[0]);
}

void speechController(Speech& sp, int32_t k, int32_t v) {
    if (k == SpeechControl::kTextOrSpeed) {
        if (uint32_t(v) < uint32_t(kSpeechTextLimit)) {
            speechReset(sp);
            sp.state.textStart = sp.state.textPos = textOrEmpty(sp.texts[v]);
        } else {
            sp.speechSpeed = int32_t(uint32_t(v) - uint32_t(kSpeechTextLimit));
        }
    } else if (k == SpeechControl::kFormantShift) {
        sp.formantScale = pow2(float(int32_t(uint32_t(v) - 64u)) * 0.0078125f);
    }
}

void speechTick(Speech& sp) {
    SpeechState& s = sp.state;
    if (s.waitNoteOff || s.waitNoteOn) return;
    const int32_t speed = effectiveSpeed(sp);
    if (s.stepLeft <= 0) {
        s.stepLeft = speed;
        if (s.frameTicks > 0) {
            s.frameTicks -= 1;
        } else if (!nextFrame(s, speed)) {
            return;  // waiting: the target stays where it is
        }
    }
    // Glide from the previous row to the current one along x^ratio; x falls
    // to exactly 0 on the frame's last internal frame.
    const PhonemeFrame* a = &kPhonemeFrames[s.prevFrame];
    const PhonemeFrame* b = &kPhonemeFrames[s.curFrame];
    s.stepLeft -= 1;
    const float x = float(int64_t(s.frameTicks) * speed + s.stepLeft) * s.invFrameLen;
    const float ratio = a->v[kColShape] / b->v[kColShape];
    const float t = x == 0.0f ? 0.0f : power(x, ratio);
    if (std::fabs(b->v[kColShape] - a->v[kColShape]) > 8.0f) a = b;  // no glide between unlike shapes
    setSpeechFrame(sp, *b, *a, t, s.target);
}

void speechNoteOn(Speech& sp) { sp.state.waitNoteOn = 0; }
void speechNoteOff(Speech& sp) { sp.state.waitNoteOff = 0; }

}  // namespace playtune
