// Song time: where the compiler puts a MIDI file's events in the image so
// that the player, whose scheduler turns each tick gap into frames by
// truncating integer division, plays every event within a millisecond of
// the MIDI file's own time under its tempo map, however long the song.
//
// The image ticks are the MIDI ticks scaled by an integer K (ticksPerQuarter
// = division x K, with division x K x 10000 still a 32-bit number; K odd from
// 3 up, so that the division can be told from ticksPerQuarter), and each
// event time is then moved to the image tick at which the scheduler's frame
// lies nearest its exact frame. The error stays within half an image tick's
// frames plus one frame: it does not grow with the song, because each time
// is placed against its exact frame, not against the previous one.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "songformat/image_writer.h"

namespace playtune {

constexpr uint32_t kMaxLaneGap = 0xFFFFFF;  // 24-bit time deltas
constexpr uint32_t kLastTick = 0xFFFFFFFE;  // the player's 0xFFFFFFFF means "no event"
constexpr int kFramesPerMillisecond = 44;   // 44.1 frames, rounded down: the promise is "within 1 ms"

struct SongTiming {
    uint32_t scale = 1;         // K: image ticks per MIDI tick, before the corrections
    double maxErrorFrames = 0;  // the largest distance of an event from its exact frame
};

// song holds the MIDI file's division as ticksPerQuarter and its ticks; on
// success they become the image's, with the largest such K whose ticks fit
// the image (24-bit gaps within a lane, 32-bit times). Returns nothing, and
// leaves song as it was, when not even K = 1 fits.
std::optional<SongTiming> placeSongTimes(SongData& song);

// The MIDI division and ticks from which placeSongTimes makes exactly an
// image's ticks and ticksPerQuarter.
struct MidiTimes {
    uint32_t division = 0;
    std::vector<uint32_t> imageTicks, midiTicks;  // every event time, in order
    uint32_t midiTick(uint32_t imageTick) const;  // imageTick must be one of imageTicks
};

// image holds the events (ticks and ticksPerQuarter as an image stores
// them); nothing when no MIDI division gives exactly these.
std::optional<MidiTimes> recoverMidiTimes(const SongData& image);

}  // namespace playtune
