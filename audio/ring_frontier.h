// How far a device's own writer thread may read the ring ahead of the fill
// passes, for device layers that stream the ring themselves.
//
// A pass writes the span from the previous pass's end up to the play
// cursor: bytes the cursor has just crossed, to be heard one lap later. The
// writer reads a little ahead of the cursor (its device's queue). The two
// stay apart until a pass comes late by more than a ring less the writer's
// lead (a stall of about 250 ms): then the start of the late span is the
// very bytes the writer reads next, and both would touch them at once.
//
// So the writer reads a byte only while it lies less than one ring past the
// end of the last finished pass, and plays silence in its place beyond.
// Every span a pass may write then lies more than zero and less than one
// ring behind the writer, never under it. The fill side only stores one
// word: nothing there waits, locks or allocates.
#pragma once
#include <atomic>
#include <cstdint>

#include "audio/device.h"

namespace playtune {

struct RingFrontier {
    // Stream byte (counted since play) up to which every pass has finished.
    std::atomic<uint64_t> filledTo{0};

    void reset() { filledTo.store(0, std::memory_order_relaxed); }

    // Fill side, after a pass has written its span. spanEnd is the span's
    // end as a ring offset; heardBytes the stream byte of the cursor reading
    // the pass worked from, which the span ends at or less than one ring before.
    void passDone(uint64_t heardBytes, uint32_t spanEnd) {
        const uint64_t back = (uint32_t(heardBytes % kRingBytes) - spanEnd) % kRingBytes;
        const uint64_t end = heardBytes >= back ? heardBytes - back : 0;
        if (end > filledTo.load(std::memory_order_relaxed)) filledTo.store(end, std::memory_order_release);
    }

    // The same, from the regions of the pass's lock in the ring at ring.
    void passDone(uint64_t heardBytes, const uint8_t* ring, const RingRegions& r) {
        const uint8_t* last = r.second ? r.second : r.first;
        const uint32_t lastBytes = r.second ? r.secondBytes : r.firstBytes;
        if (last) passDone(heardBytes, uint32_t((last - ring) + lastBytes) % kRingBytes);
    }

    // Writer side: may the bytes at this stream position be read from the ring now?
    bool mayRead(uint64_t streamByte, uint32_t bytes) const {
        return streamByte + bytes <= filledTo.load(std::memory_order_acquire) + kRingBytes;
    }
};

}  // namespace playtune
