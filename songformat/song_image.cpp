/*
 * Walks a song image front to back and fills a SongLayout with counts and pointers into the image
 * for the header, tempo track, channel lanes, globals, patch map and speech texts, copying
 * nothing. Each part starts where the one before ends, so the steps must run in this order.
 */
#include "songformat/song_image.h"

#include <cinttypes>
#include <cstdio>

#include "songformat/tick_frames.h"

namespace playtune {

const char kDefaultSpeechText[] = " ";

bool parseSongImage(const uint8_t* image, SongLayout& L) {
    const uint8_t* p = image;
    L.ticksPerQuarter = readWord(p);
    L.tickDivisor = tickDivisorOf(L.ticksPerQuarter);
    L.songLength = readWord(p + 4);
    L.tempoCount = readWord(p + 8);
    L.tempoTrack = p + 12;
    // Each tempo record takes 10 bytes stored column by column, so 3 records skip 30 bytes.
    p += 12 + 10 * size_t(L.tempoCount);

    for (ChannelLayout& ch : L.channels) {
        uint32_t n = readWord(p);
        p += 4;
        ch.lanes[kNoteLane].count = n;
        if (n == 0) continue;  // a channel without notes is just its count
        // Lane 0's count is the channel's leading word; each later lane has its own count word
        // before its data.
        for (int lane = 0; lane < kLaneCount; ++lane) {
            if (lane > 0) {
                ch.lanes[lane].count = readWord(p);
                p += 4;
            }
            ch.lanes[lane].data = p;
            p += size_t(kLaneFieldBytes[lane]) * ch.lanes[lane].count;
        }
    }

    // Read as signed, size words above 0x7FFFFFFF become negative and fail the g < 0 test.
    int32_t g = int32_t(readWord(p));
    if (g > kMaxGlobalsSize || g < 0) return false;
    L.globalsSize = uint32_t(g);
    L.globals = p + 4;
    p += 4 + size_t(g);

    int32_t m = int32_t(readWord(p));
    if (m > kMaxPatchMapSize || m < 0) return false;
    L.patchMapSize = uint32_t(m);
    L.patchMap = p + 4;
    p += 4 + size_t(m);

    uint32_t s = readWord(p);
    // A size of 0 or above kMaxSpeechSize means no speech block.
    if (s >= 1 && s <= kMaxSpeechSize) {
        L.speechBlock = p + 4;
        // The table has 256 entries: texts beyond them are not reachable and
        // are not written past its end.
        uint32_t t = readWord(L.speechBlock);
        if (t > L.speechTexts.size()) t = uint32_t(L.speechTexts.size());
        for (uint32_t i = 0; i < t; ++i)
            L.speechTexts[i] = reinterpret_cast<const char*>(L.speechBlock + readWord(L.speechBlock + 4 + 4 * i));
    } else {
        L.speechTexts.fill(kDefaultSpeechText);
    }
    return true;
}

}  // namespace playtune
