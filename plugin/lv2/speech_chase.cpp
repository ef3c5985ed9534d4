#include "plugin/lv2/speech_chase.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "plugin/lv2/rate_converter.h"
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

// Her text's steps for n internal frames. A step while she waits for a note
// changes nothing, so the rest are skipped: what follows a wait costs nothing.
void steps(Speech& sp, uint64_t n) {
    for (; n > 0 && !sp.state.waitNoteOn && !sp.state.waitNoteOff; --n) speechTick(sp);
}

// Her messages from chase[next] and her text between them, up to `until`;
// `at` is the frame her state stands at.
struct Replay {
    Speech& sp;
    const std::vector<ChaseEvent>& chase;
    uint64_t length;  // of an internal frame
    size_t next;
    uint64_t at;

    void runTo(uint64_t until) {
        for (; next < chase.size() && chase[next].frame < until; ++next) {
            const ChaseEvent& e = chase[next];
            if (!isSinger(e)) continue;
            steps(sp, framesBetween(at, e.frame, length));
            at = e.frame;
            apply(sp, e);
        }
        steps(sp, framesBetween(at, until, length));
        at = until;
    }
};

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

namespace {

// Her whole state as bytes, field by field (the record has padding that a
// copy need not keep): two checkpoints with the same key are the same state.
template <class T>
void appendBits(std::string& key, const T& value) {
    key.append(reinterpret_cast<const char*>(&value), sizeof value);
}
std::string stateKey(const Speech& sp) {
    const SpeechState& s = sp.state;
    std::string key;
    appendBits(key, sp.speechSpeed);
    appendBits(key, sp.formantScale);
    appendBits(key, s.current);
    appendBits(key, s.target);
    appendBits(key, s.res);
    appendBits(key, s.prevExcitation);
    appendBits(key, s.noiseSeed);
    appendBits(key, s.noiseState);
    appendBits(key, s.stepLeft);
    appendBits(key, s.frameSlot);
    appendBits(key, s.frameTicks);
    appendBits(key, s.phoneme);
    appendBits(key, s.durationMult);
    appendBits(key, s.invFrameLen);
    appendBits(key, s.textStart);
    appendBits(key, s.textPos);
    appendBits(key, s.prevFrame);
    appendBits(key, s.curFrame);
    appendBits(key, s.waitNoteOn);
    appendBits(key, s.waitNoteOff);
    appendBits(key, s.dc1);
    appendBits(key, s.dc2);
    appendBits(key, s.outRes);
    return key;
}

// Checkpoints looked for past the song's end before giving up on a cycle:
// some 50 minutes of her text, 1.5 MB at most.
constexpr size_t kMaxCycleCheckpoints = 4096;

}  // namespace

void makeSpeechCheckpoints(Bank& bank, uint64_t songEnd) {
    bank.speechCheckpoints.clear();
    bank.speechCycleFrom = bank.speechCycleLength = 0;
    // An engine started as the instrument starts one, so that her texts and
    // the rate's tables are those the audio thread's engine has; in the
    // engine's own rounding, whatever this thread was left with.
    FpModeGuard mode;
    auto engine = std::make_unique<Engine>();
    const SongLayout& L = bank.layout;
    initEngine(*engine, L.patchMap, kEngineRate, L.patchMapSize);
    setGlobalParams(*engine, L.globals);
    setSpeechTexts(engine->speech, L.speechTexts.data());
    Speech& sp = engine->speech;
    // As a start without a selection has her: text 0 from its start. Every
    // selection later starts her afresh with the speed and formant scale in
    // effect, as the chase from it does.
    speechController(sp, SpeechControl::kFormantShift, kNeutralFormant);
    speechController(sp, SpeechControl::kTextOrSpeed, kDefaultSpeed);
    speechController(sp, SpeechControl::kTextOrSpeed, 0);
    const auto length = uint64_t(engine->s.rate.frameLength);
    const uint64_t spacing = kSpeechCheckpointFrames * length;
    bank.speechCheckpointSpacing = spacing;
    Replay replay{sp, bank.chase, length, 0, 0};
    const uint64_t end = bank.chase.empty() ? songEnd : std::max(songEnd, bank.chase.back().frame);
    bank.speechCheckpoints.reserve(size_t(end / spacing + 1));
    // After her last message her text runs on by itself, the same steps
    // from the same state: once a checkpoint repeats an earlier one taken
    // after that message, the ones between repeat for ever. Those stand for
    // every start past the song's end, and for a bank without a song.
    std::map<std::string, size_t> seen;
    for (uint64_t frame = 0;; frame += spacing) {
        replay.runTo(frame);
        const size_t k = bank.speechCheckpoints.size();
        if (replay.next == bank.chase.size()) {
            const auto [at, fresh] = seen.emplace(stateKey(sp), k);
            if (!fresh) {
                bank.speechCycleFrom = at->second;
                bank.speechCycleLength = k - at->second;
                break;
            }
        }
        if (frame > end && k >= size_t(end / spacing) + kMaxCycleCheckpoints) break;
        bank.speechCheckpoints.push_back({sp.state, sp.speechSpeed, sp.formantScale, uint32_t(replay.next)});
    }
}

SpeechCheckpointRef speechCheckpointAt(const Bank& bank, uint64_t until) {
    const uint64_t k = until / bank.speechCheckpointSpacing;
    const size_t count = bank.speechCheckpoints.size();
    if (k < count) return {size_t(k), k * bank.speechCheckpointSpacing};
    if (bank.speechCycleLength == 0) return {count - 1, (count - 1) * bank.speechCheckpointSpacing};
    const size_t from = bank.speechCycleFrom;
    return {from + size_t((k - from) % bank.speechCycleLength), k * bank.speechCheckpointSpacing};
}

void chaseSpeechFromCheckpoint(Engine& engine, const Bank& bank, uint64_t until) {
    if (bank.speechCheckpoints.empty()) return;
    const SpeechCheckpointRef at = speechCheckpointAt(bank, until);
    const SpeechCheckpoint& c = bank.speechCheckpoints[at.index];
    FpModeGuard mode;
    Speech& sp = engine.speech;
    sp.state = c.state;
    sp.speechSpeed = c.speed;
    sp.formantScale = c.formantScale;
    Replay replay{sp, bank.chase, uint64_t(engine.s.rate.frameLength), c.next, at.frame};
    replay.runTo(until);
}

}  // namespace playtune
