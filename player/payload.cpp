/*
 * Builds and reads the song payload appended behind a player program. writePayload lays out the
 * zero-terminated banner texts, then the image, then a trailer of four little-endian words and the
 * magic. readPayload works backwards from the end of the file. It checks the magic, version, size
 * limits, available length and CRC-32 in that order. Only then do readBanner split the texts and
 * checkSongImage vet the image. The caller's view is filled only when every check passes;
 * otherwise it stays empty and error holds one phrase.
 */
#include "player/payload.h"

#include <array>
#include <cstring>

#include "songformat/song_image.h"

namespace playtune {

namespace {

// Entry i is byte i run through eight shift-and-xor steps, so crc32 consumes a whole byte per
// table lookup; the table is built at compile time.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

// Least significant byte first: 0x01020304 is appended as 04 03 02 01.
void appendWord(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Splits the banner block into its zero-terminated texts.
bool readBanner(const uint8_t* banner, uint32_t size, PayloadView& view, std::string& error) {
    // A zero last byte guarantees that every strlen below stops inside the block; an empty block
    // yields no texts.
    if (size > 0 && banner[size - 1] != 0) {
        error = "the banner's last text has no end";
        return false;
    }
    uint32_t at = 0;
    while (at < size) {
        // Checked before each text, so exactly kMaxBannerTexts texts pass and one more is refused.
        if (view.bannerCount == kMaxBannerTexts) {
            error = "the banner has more than " + std::to_string(kMaxBannerTexts) + " texts";
            return false;
        }
        const char* text = reinterpret_cast<const char*>(banner + at);
        const size_t length = std::strlen(text);  // the block ends with a zero byte
        if (const char* problem = bannerTextProblem({text, length}, true)) {
            error = "banner text " + std::to_string(view.bannerCount + 1) + " holds " + problem;
            return false;
        }
        view.banner[view.bannerCount++] = text;
        // Skips the text and its zero: "ab\0c\0" (size 5) moves at from 0 to 3, then to 5, giving
        // two texts.
        at += uint32_t(length) + 1;
    }
    return true;
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
    // Inverting on entry and exit lets a piece continue an earlier result, so crc32(b, n, crc32(a,
    // m)) equals one pass over a followed by b.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint8_t> writePayload(const std::vector<std::string>& bannerTexts, const uint8_t* image, size_t imageSize) {
    std::vector<uint8_t> out;
    for (const std::string& text : bannerTexts) {
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    // Counts the terminators; the checksum below covers banner and image but never the trailer.
    const uint32_t bannerSize = uint32_t(out.size());
    out.insert(out.end(), image, image + imageSize);
    const uint32_t crc = crc32(out.data(), out.size());
    appendWord(out, bannerSize);
    appendWord(out, uint32_t(imageSize));
    appendWord(out, crc);
    appendWord(out, kPayloadVersion);
    out.insert(out.end(), std::begin(kPayloadMagic), std::end(kPayloadMagic));
    return out;
}

bool hasPayloadTrailer(const uint8_t* bytes, size_t size) {
    // Only the magic is compared, but the size test keeps the trailer reads in readPayload inside
    // the bytes.
    return size >= kPayloadTrailerSize &&
           std::memcmp(bytes + size - sizeof kPayloadMagic, kPayloadMagic, sizeof kPayloadMagic) == 0;
}

bool readPayload(const uint8_t* bytes, size_t size, PayloadView& view, std::string& error) {
    view = PayloadView{};
    if (!hasPayloadTrailer(bytes, size)) {
        error = "there is no song at its end (cut short, or never given one)";
        return false;
    }
    const uint8_t* trailer = bytes + size - kPayloadTrailerSize;
    const uint32_t bannerSize = readWord(trailer);
    const uint32_t imageSize = readWord(trailer + 4);
    const uint32_t crc = readWord(trailer + 8);
    const uint32_t version = readWord(trailer + 12);
    if (version != kPayloadVersion) {
        error = "its song is in format version " + std::to_string(version) + ", this player reads version " +
                std::to_string(kPayloadVersion);
        return false;
    }
    // These limits keep payloadSize small, so the sum below cannot overflow.
    if (bannerSize > kMaxBannerBytes || imageSize == 0 || imageSize > kMaxPayloadImageBytes) {
        error = "the trailer's sizes are impossible (banner " + std::to_string(bannerSize) + ", image " +
                std::to_string(imageSize) + " bytes)";
        return false;
    }
    const size_t payloadSize = size_t(bannerSize) + imageSize;
    const size_t available = size - kPayloadTrailerSize;
    if (payloadSize > available) {
        error = "it is cut short: the song needs " + std::to_string(payloadSize) + " bytes, " +
                std::to_string(available) + " are there";
        return false;
    }
    // The payload ends where the trailer begins; whatever lies before it is the program, possibly
    // nothing.
    const uint8_t* banner = trailer - payloadSize;
    if (crc32(banner, payloadSize) != crc) {
        error = "its bytes do not match their checksum";
        return false;
    }
    PayloadView read;  // handed out only once every part passed
    if (!readBanner(banner, bannerSize, read, error)) return false;
    std::string why;
    if (!checkSongImage(banner + bannerSize, imageSize, why)) {
        error = "its song image does not load: " + why;
        return false;
    }
    read.image = banner + bannerSize;
    read.imageSize = imageSize;
    // Whatever lies before the banner is the program itself.
    read.programSize = available - payloadSize;
    view = read;
    return true;
}

}  // namespace playtune
