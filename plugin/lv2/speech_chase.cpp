#include "plugin/lv2/speech_chase.h"

#include "synth/engine/fpmode.h"
#include "synth/params/param_table.h"
#include "synth/speech/speech_text.h"

namespace playtune {

namespace {

constexpr int32_t kDefaultSpeed = kSpeechTextLimit + 3;  // controller 4's value for the speed a start sets
constexpr int32_t kNeutralFormant = 64;                  // controller 5's value for the start's scale of 1

bool isSinger(const ChaseEvent& e) { return (e.status & 0x0F) == kSingingChannel; }
bool isController(const ChaseEvent& e, int k) { return (e.status >> 4) == 0xB && e.data1 == k; }
bool isSelection(const ChaseEvent& e) {
    return isController(e, SpeechControl::kTextOrSpeed) && e.data2 < kSpeechTextLimit;
}

// Internal frames that begin in [from, to): the engine starts one at every
// multiple of its frame length, counted from the song's first frame.
uint64_t framesBetween(uint64_t from, uint64_t to, uint64_t length) {
    const auto boundariesFrom = [length](uint64_t f) { return (f + length - 1) / length; };
    return to > from ? boundariesFrom(to) - boundariesFrom(from) : 0;
}

void apply(Speech& sp, const ChaseEvent& e) {
    switch (e.status >> 4) {
        case 0xB: speechController(sp, e.data1, e.data2); break;
        case 0x9:
            if (e.data2 != 0) speechNoteOn(sp);
            else speechNoteOff(sp);
            break;
        case 0x8: speechNoteOff(sp); break;
        default: break;
    }
}

}  // namespace

void chaseSpeech(Engine& engine, const std::vector<ChaseEvent>& chase, uint64_t until) {
    // The last selection before the point, and the speed and formant scale
    // in effect when it came; none: text 0 from the song's start.
    size_t from = chase.size();
    int32_t speed = kDefaultSpeed, formant = kNeutralFormant;
    for (size_t i = 0; i < chase.size() && chase[i].frame < until; ++i)
        if (isSinger(chase[i]) && isSelection(chase[i])) from = i;
    const bool selected = from < chase.size();
    for (size_t i = 0; selected && i < from; ++i) {
        const ChaseEvent& e = chase[i];
        if (!isSinger(e)) continue;
        if (isController(e, SpeechControl::kTextOrSpeed) && !isSelection(e)) speed = e.data2;
        if (isController(e, SpeechControl::kFormantShift)) formant = e.data2;
    }

    FpModeGuard mode;
    Speech& sp = engine.speech;
    speechController(sp, SpeechControl::kFormantShift, formant);
    speechController(sp, SpeechControl::kTextOrSpeed, speed);
    uint64_t at = 0;
    if (selected) {
        at = chase[from].frame;
        apply(sp, chase[from]);
        ++from;
    } else {
        speechController(sp, SpeechControl::kTextOrSpeed, 0);  // text 0 from its start, as a start has it
        from = 0;
    }
    const auto length = uint64_t(engine.s.rate.frameLength);
    for (size_t i = from; i < chase.size() && chase[i].frame < until; ++i) {
        if (!isSinger(chase[i])) continue;
        for (uint64_t n = framesBetween(at, chase[i].frame, length); n > 0; --n) speechTick(sp);
        at = chase[i].frame;
        apply(sp, chase[i]);
    }
    for (uint64_t n = framesBetween(at, until, length); n > 0; --n) speechTick(sp);
}

}  // namespace playtune
