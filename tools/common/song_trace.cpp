/*
 * Walks a song's ticks without rendering audio. A private engine and player are reset and set
 * playing, and each tick goes to the visitor with its frame until playback stops.
 */
#include "tools/common/song_trace.h"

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
        if (!p->playing.load()) return frame;
        frame += tickGapFrames(*p);
    }
}

}  // namespace playtune
