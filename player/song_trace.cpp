/*
 * Runs the scheduler over a compiled song tick by tick with a real engine but no rendering, and
 * splits a tick's event stream into channel messages. traceSong plays a tick, hands it to the
 * visitor, then adds the gap to the next tick, so each visit sees the frame of its own tick.
 */
#include "player/song_trace.h"

#include <memory>

#include "synth/engine/engine.h"

namespace playtune {

uint64_t traceSong(const uint8_t* image, const TickVisitor& visit) {
    auto engine = std::make_unique<Engine>();
    auto p = std::make_unique<PlayerState>();
    p->engine = engine.get();
    parseSongImage(image, p->layout);
    resetPlayer(*p);
    p->playing.store(1);
    p->silent.store(0);
    uint64_t frame = 0;
    for (;;) {
        playTick(*p);
        if (visit) visit(*p, frame);
        // The last tick is visited before this check, so the frame returned is that tick's frame.
        if (!p->playing.load()) return frame;
        frame += tickGapFrames(*p);
    }
}

void forEachMessage(const PlayerState& p, const MessageVisitor& visit) {
    const uint8_t* b = p.eventBuffer;
    const uint32_t end = p.eventLength ? p.eventLength - 1 : 0;  // before the terminator
    uint8_t status = 0;                                          // every stream starts with a status byte, then runs on
    for (uint32_t i = 0; i < end;) {
        // A byte with the top bit clear reuses the previous status (running status).
        if (b[i] & 0x80) status = b[i++];
        const uint32_t n = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
        visit(status, i < end ? b[i] : 0, n == 2 && i + 1 < end ? b[i + 1] : 0);
        i += n;
    }
}

}  // namespace playtune
