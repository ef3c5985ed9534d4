// The song image: a read-only byte image with a header, a tempo track, 16
// channel blocks of column-wise event lanes, the global parameters, the patch
// map and an optional block of phoneme texts. parseSongImage records where
// each part lies; nothing is copied.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "synth/engine/bytes.h"  // readWord
#include "synth/params/param_table.h"

namespace playtune {

struct LaneLocation {
    uint32_t count = 0;
    const uint8_t* data = nullptr;  // column 0 of record 0
};

// Lanes of one channel, in the order the scheduler reads them.
enum LaneIndex { kNoteLane = 0, kProgramLane = 1, kBendLane = 2, kControllerLane1 = 3, kLaneCount = 10 };

// Bytes per record of each lane, and the size limits of the three blocks.
constexpr int kLaneFieldBytes[kLaneCount] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};
constexpr int32_t kMaxGlobalsSize = 16384;
constexpr uint32_t kGlobalParamsSize = kGlobalParamCount;  // bytes the global settings read
constexpr int32_t kMaxPatchMapSize = 1048576;
constexpr uint32_t kMaxSpeechSize = 8191;  // a speech block exists for sizes 1..8191

struct ChannelLayout {
    std::array<LaneLocation, kLaneCount> lanes;  // notes, program, bend, controllers 1..7
};

using SpeechTexts = std::array<const char*, 256>;  // nullptr: empty entry

struct SongLayout {
    const uint8_t* patchMap = nullptr;  // behind its size word
    const uint8_t* globals = nullptr;   // behind its size word
    uint32_t ticksPerQuarter = 0;
    uint32_t tickDivisor = 0;  // tickDivisorOf(ticksPerQuarter), songformat/tick_frames.h
    uint32_t songLength = 0;
    const uint8_t* tempoTrack = nullptr;
    uint32_t tempoCount = 0;
    std::array<ChannelLayout, 16> channels;
    const uint8_t* speechBlock = nullptr;
    uint32_t globalsSize = 0;  // the size words as read, for bounds checks by readers
    uint32_t patchMapSize = 0;
    SpeechTexts speechTexts{};
};

// Shared one-space text that every entry points to when the song has no speech block.
extern const char kDefaultSpeechText[];

inline uint32_t readTime24(const uint8_t* p, uint32_t stride) {
    return uint32_t(p[0]) | uint32_t(p[stride]) << 8 | uint32_t(p[2 * stride]) << 16;
}

// Walks the image front to back. Trusts counts and offsets; checks only the
// global and patch map sizes. Returns false when either is out of range.
bool parseSongImage(const uint8_t* image, SongLayout& layout);

// For images from outside (files): verifies that every count, lane, size
// word, offset and text lies inside the size bytes, at most 256 texts,
// ticksPerQuarter not 0, a global block of at least the 22 bytes the
// settings read, every decoded lane value a 7-bit data byte and every event
// time below 0xFFFFFFFF (the scheduler's "no event"), without reading past
// the buffer. On failure error holds one line naming the problem and its
// byte offset.
bool checkSongImage(const uint8_t* image, size_t size, std::string& error);

}  // namespace playtune
