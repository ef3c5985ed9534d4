// The singer's place in her text at a point of the song. Her text runs on
// by itself once per internal frame, from the last text selection, held at
// its waits until her notes come: the place a song has reached is found by
// running her interpreter (the engine's own, unchanged) from that selection
// through her messages up to the point, on a freshly started engine.
#pragma once
#include <cstdint>
#include <vector>

#include "plugin/lv2/bank.h"
#include "synth/engine/engine.h"

namespace playtune {

// On an engine just started, before anything plays: the singer's speed,
// formant scale, text and place as the bank's song has them at engine frame
// `until`. Costs one interpreter step per internal frame since the last
// selection before that point.
void chaseSpeech(Engine& engine, const std::vector<ChaseEvent>& chase, uint64_t until);

}  // namespace playtune
