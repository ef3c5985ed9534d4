// The scheduler run alone over a whole song, without rendering: what the
// tools need to know about a song's timeline before (or instead of) rendering it.
#pragma once
#include <cstdint>
#include <functional>

#include "player/scheduler.h"

namespace playtune {

// Calls visit after every tick with the player (its event stream, current
// tick and tempo) and the frame the tick falls on. The events reach a real
// engine, which renders nothing. Returns the frame of the song's last tick,
// where a render's song end lies. The image must have passed the checked loader.
using TickVisitor = std::function<void(const PlayerState& p, uint64_t frame)>;
uint64_t traceSong(const uint8_t* image, const TickVisitor& visit);

// Each channel message of the tick's event stream, in order: its status and
// data bytes (0 where the message has fewer).
using MessageVisitor = std::function<void(uint8_t status, uint8_t data1, uint8_t data2)>;
void forEachMessage(const PlayerState& p, const MessageVisitor& visit);

}  // namespace playtune
