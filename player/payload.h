// The song a packed player carries: the banner texts and a song image,
// appended to a player program built without a song, with a trailer at the
// very end that says where they are and how they were checked.
//
//   [program][banner][image][trailer]
//
// banner:  up to kMaxBannerTexts texts, each ended by a zero byte
// image:   the song image, exactly as the song compiler writes it
// trailer: kPayloadTrailerSize bytes, little-endian words:
//          banner size, image size, CRC-32 of banner and image, version,
//          then the 8 magic bytes
//
// The trailer sits at the end so that the program needs nothing but its own
// file to find its song, wherever and under whatever name it is run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "songformat/banner_text.h"

namespace playtune {

constexpr uint32_t kPayloadVersion = 1;
constexpr size_t kPayloadTrailerSize = 24;
constexpr char kPayloadMagic[8] = {'P', 'T', 'S', 'O', 'N', 'G', '\r', '\n'};
// Far above what a song needs (song A's image is some 90 KB, its banner
// under 200 bytes), low enough that a damaged size word cannot ask for much.
constexpr uint32_t kMaxBannerTexts = 6;
constexpr uint32_t kMaxBannerBytes = 4096;
constexpr uint32_t kMaxPayloadImageBytes = 32u << 20;

// Where the payload's parts lie inside the bytes it was read from.
struct PayloadView {
    const char* banner[kMaxBannerTexts] = {};  // zero-terminated, in the order written
    uint32_t bannerCount = 0;
    const uint8_t* image = nullptr;
    uint32_t imageSize = 0;
    size_t programSize = 0;  // bytes in front of the payload: the player itself
};

// CRC-32 (the reflected polynomial 0xEDB88320 of zip and PNG), continued
// from crc for data that comes in pieces; start with 0.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

// The banner and image appended behind a program: the bytes to add to it.
// The texts must pass bannerTextProblem with newlines allowed.
std::vector<uint8_t> writePayload(const std::vector<std::string>& bannerTexts, const uint8_t* image, size_t imageSize);

// True when bytes end with a payload trailer's magic, whether or not the
// rest is sound: a program that carries a song, or what is left of one.
bool hasPayloadTrailer(const uint8_t* bytes, size_t size);

// Reads the payload at the end of a whole program file. Everything is
// checked before anything is used: the trailer, the sizes against the
// file, the checksum, the banner texts and the image (the checked song
// image loader). On failure error holds one phrase saying what is wrong.
bool readPayload(const uint8_t* bytes, size_t size, PayloadView& view, std::string& error);

}  // namespace playtune
