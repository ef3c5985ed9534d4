// The payload a packed player carries at the end of its file: written and
// read back, and every kind of damage refused with one phrase before any of
// it is used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/payload.h"
#include "support/fixtures.h"
#include "songformat/image_writer.h"

using namespace playtune;

namespace {

using Bytes = std::vector<uint8_t>;

// Four texts with leading, trailing and lone line breaks, including one that is a single break;
// four stays under the limit of six texts checked below.
const std::vector<std::string> kBanner = {"\nsong title: Glass harbour\n\n", "author: Ada\n\n", "\n",
                                          "web: https://example.invalid/\n"};

// A program of some bytes with a payload behind it.
Bytes packed(const std::vector<std::string>& banner, const Bytes& image) {
    // The 1000 bytes before the payload are what the reader reports as programSize.
    Bytes file(1000, 0x90);
    const Bytes payload = writePayload(banner, image.data(), image.size());
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// Stores v as four bytes with the lowest byte first, at offset at.
void putWord(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Rewrites the checksum so that a change behind it reaches the later checks.
void reseal(Bytes& file) {
    // The trailer holds the banner size at offset 0, the image size at 4, the checksum at 8 and
    // the format version at 12.
    const size_t trailer = file.size() - kPayloadTrailerSize;
    const uint32_t bannerSize = readWord(&file[trailer]), imageSize = readWord(&file[trailer + 4]);
    // The checksum covers only the banner and image bytes just before the trailer. For example,
    // with a 60-byte banner and a 200-byte image it covers the 260 bytes ending at the trailer.
    putWord(file, trailer + 8, crc32(&file[trailer - bannerSize - imageSize], size_t(bannerSize) + imageSize));
}

}  // namespace

TEST(Payload, Crc32IsTheZipChecksum) {
    const std::string check = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(crc32(bytes, check.size()), 0xCBF43926u);
    // The third argument carries on a checksum from an earlier piece, so two pieces give the same
    // result as one call over all nine bytes.
    EXPECT_EQ(crc32(bytes + 4, 5, crc32(bytes, 4)), 0xCBF43926u) << "continued over pieces";
    EXPECT_EQ(crc32(bytes, 0), 0u);
}

TEST(Payload, ReadsBackTheBannerAndImageWhereTheyLie) {
    const Bytes image = writeSongImage(test::basicSong());
    const Bytes file = packed(kBanner, image);
    PayloadView view;
    std::string error;
    ASSERT_TRUE(readPayload(file.data(), file.size(), view, error)) << error;
    ASSERT_EQ(view.bannerCount, kBanner.size());
    for (size_t i = 0; i < kBanner.size(); ++i) EXPECT_EQ(view.banner[i], kBanner[i]);
    EXPECT_EQ(view.programSize, 1000u);
    ASSERT_EQ(view.imageSize, image.size());
    EXPECT_EQ(Bytes(view.image, view.image + view.imageSize), image);
    // The banner starts where the program ends, its texts lie one after another each ending in a
    // zero byte, and the image begins just past the last text's zero.
    EXPECT_EQ(view.image, file.data() + 1000 + (view.banner[3] - view.banner[0]) + kBanner[3].size() + 1);
    EXPECT_TRUE(hasPayloadTrailer(file.data(), file.size()));
}

TEST(Payload, RefusesEveryDamageWithOnePhrase) {
    const Bytes image = writeSongImage(test::basicSong());
    const Bytes good = packed(kBanner, image);
    const size_t trailer = good.size() - kPayloadTrailerSize;
    const uint32_t bannerSize = readWord(&good[trailer]);
    // The image lies directly before the trailer, and the banner directly before the image.
    const size_t imageAt = trailer - image.size();
    const size_t bannerAt = imageAt - bannerSize;
    // Its size is right and packed() seals it, so only the loader itself can refuse it.
    Bytes notAnImage(image.size(), 0xFF);

    struct Case {
        const char* name;
        Bytes file;
        const char* error;  // the distinctive part of the phrase
    };
    // Copies the good file and applies the change; with resealed the checksum is rewritten, so
    // damage inside the banner gets past the checksum and reaches the banner checks.
    auto edit = [&](auto change, bool resealed) {
        Bytes b = good;
        change(b);
        if (resealed) reseal(b);
        return b;
    };
    const Case cases[] = {
        {"no payload", Bytes(1000, 0x90), "there is no song at its end"},
        {"empty file", Bytes{}, "there is no song at its end"},
        {"last byte cut", Bytes(good.begin(), good.end() - 1), "there is no song at its end"},
        {"only the trailer left", Bytes(good.end() - kPayloadTrailerSize, good.end()), "it is cut short"},
        {"middle of the image cut out",
         edit([&](Bytes& b) { b.erase(b.begin() + long(imageAt) + 10, b.begin() + long(imageAt) + 20); }, false),
         "do not match their checksum"},
        {"image byte flipped", edit([&](Bytes& b) { b[imageAt + 7] ^= 0x01; }, false), "do not match their checksum"},
        {"banner byte flipped", edit([&](Bytes& b) { b[bannerAt + 3] ^= 0x20; }, false), "do not match their checksum"},
        {"checksum flipped", edit([&](Bytes& b) { b[trailer + 8] ^= 0x80; }, false), "do not match their checksum"},
        {"other version", edit([&](Bytes& b) { putWord(b, trailer + 12, 2); }, false), "format version 2"},
        {"banner size huge", edit([&](Bytes& b) { putWord(b, trailer, 0xFFFFFFF0u); }, false), "sizes are impossible"},
        {"image size zero", edit([&](Bytes& b) { putWord(b, trailer + 4, 0); }, false), "sizes are impossible"},
        {"image size past the file", edit([&](Bytes& b) { putWord(b, trailer + 4, 1u << 20); }, false),
         "it is cut short"},
        {"banner without its last zero", edit([&](Bytes& b) { b[imageAt - 1] = 'x'; }, true), "has no end"},
        {"escape in the banner", edit([&](Bytes& b) { b[bannerAt + 1] = 0x1B; }, true), "a control character"},
        {"too many banner texts", packed({"a", "b", "c", "d", "e", "f", "g"}, image), "more than 6 texts"},
        {"image the loader refuses", packed(kBanner, notAnImage), "its song image does not load"},
    };
    for (const Case& c : cases) {
        PayloadView view;
        std::string error;
        // Each damaged file must be refused.
        EXPECT_FALSE(readPayload(c.file.data(), c.file.size(), view, error)) << c.name;
        // The error must contain the case's phrase.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        // The error must be a single line with no line break.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
        // A refusal leaves the view empty: no image pointer and no banner texts.
        EXPECT_TRUE(view.image == nullptr && view.bannerCount == 0) << c.name << ": nothing is handed out";
    }
}

TEST(Payload, BannerTextsAreUtf8WithoutControls) {
    struct Case {
        std::string text;
        bool newlines;
        const char* problem;  // nullptr: accepted
    };
    const Case cases[] = {
        {"Glass harbour", false, nullptr},
        {"", false, nullptr},
        {"Kl\xC3\xA4nge \xE2\x80\x94 \xF0\x9F\x8E\xB5", false, nullptr},  // two-, three- and four-byte forms
        {"line\n", true, nullptr},
        {"line\n", false, "a line break"},
        {"tab\there", true, "a control character"},
        {"carriage\rreturn", true, "a control character"},
        {std::string("zero\0byte", 9), true, "a control character"},
        {"escape \x1B[2J", true, "a control character"},
        {"delete \x7F", true, "a control character"},
        {"C1 \xC2\x9B"
         "2J",
         true, "a control character"},  // U+009B, a terminal's CSI
        {"no-break \xC2\xA0space", true, nullptr},
        {"lone continuation \x80", true, "bytes that are not UTF-8"},
        {"overlong \xC0\xAF", true, "bytes that are not UTF-8"},
        {"overlong three \xE0\x80\xAF", true, "bytes that are not UTF-8"},
        {"surrogate \xED\xA0\x80", true, "bytes that are not UTF-8"},
        {"past U+10FFFF \xF4\x90\x80\x80", true, "bytes that are not UTF-8"},
        {"cut sequence \xE2\x80", true, "bytes that are not UTF-8"},
        {"cut at the end \xF0", true, "bytes that are not UTF-8"},
    };
    for (const Case& c : cases) {
        // The second argument says whether line breaks are allowed; the result is nullptr for an
        // accepted text, or otherwise the phrase naming the problem.
        const char* got = bannerTextProblem(c.text, c.newlines);
        // EXPECT_STREQ compares the text of the phrase, not its pointer.
        if (c.problem) EXPECT_STREQ(got, c.problem) << c.text;
        else EXPECT_EQ(got, nullptr) << c.text << ": " << got;
    }
}
