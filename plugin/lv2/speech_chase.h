// The singer's place in her text at a point of the song. Her text runs on
// by itself once per internal frame, from the last text selection, held at
// its waits until her notes come: the place a song has reached is found by
// running her interpreter (the engine's own, unchanged) from that selection
// through her messages up to the point, on a freshly started engine.
//
// That run grows with how long she has sung since the selection, so the
// bank's loader makes it once for the whole song and keeps checkpoints of it;
// a transport start on the audio thread runs her on from the nearest one.
#pragma once
#include <cstdint>
#include <vector>

#include "plugin/lv2/bank.h"
#include "synth/engine/engine.h"

namespace playtune {

// On an engine just started, before anything plays: the singer's speed,
// formant scale, text and place as the bank's song has them at engine frame
// `until`. Costs one interpreter step per internal frame since the last
// selection before that point: for the loader's checkpoints and as the
// measure they are checked against, not for the audio thread.
void chaseSpeech(Engine& engine, const std::vector<ChaseEvent>& chase, uint64_t until);

// The bank's checkpoints of her (Bank::speechCheckpoints, their spacing and
// cycle), from one run through the song up to songEnd and on until her
// state repeats. Off the audio thread.
void makeSpeechCheckpoints(Bank& bank, uint64_t songEnd);

// The checkpoint a start at `until` restores and the frame it stands for:
// the last at or before that point, or past the song's end the one its
// cycle puts there. Needs a bank with checkpoints.
struct SpeechCheckpointRef {
    size_t index;
    uint64_t frame;
};
SpeechCheckpointRef speechCheckpointAt(const Bank& bank, uint64_t until);

// The same state as chaseSpeech with the bank's chase, from the checkpoint
// at or before `until`: at most kSpeechCheckpointFrames interpreter steps
// and the messages between, and no memory taken. Past the song's end that
// holds where her text comes round again within some 50 minutes of it
// (a wait is a cycle of one); otherwise the replay runs on from the last.
void chaseSpeechFromCheckpoint(Engine& engine, const Bank& bank, uint64_t until);

}  // namespace playtune
