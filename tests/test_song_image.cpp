/*
 * Checks the song image parser and the bounds-checking loader against images built byte by byte or
 * by the fixtures. rawImage writes the layout directly, so block sizes can be set freely,
 * including out of range. The tests compare what parseSongImage records (block pointers, lane
 * bytes, the speech text table) and what checkSongImage returns (its verdict and error text).
 * Expected offsets follow from the 12-byte header and the one 4-byte word per channel without
 * notes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "songformat/song_image.h"
#include "tests/support/fixtures.h"

using namespace playtune;
using namespace playtune::test;

namespace {

// Appends w as four bytes, least significant first, so 128 becomes 80 00 00 00.
void putWord(std::vector<uint8_t>& v, uint32_t w) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(w >> (8 * i)));
}

// Header, no tempo records, 16 channels without notes, then the three blocks.
std::vector<uint8_t> rawImage(uint32_t g, uint32_t m, uint32_t s, const std::vector<uint8_t>& speech = {}) {
    std::vector<uint8_t> v;
    putWord(v, 128);
    putWord(v, 0);
    putWord(v, 0);
    for (int c = 0; c < 16; ++c) putWord(v, 0);
    putWord(v, g);
    // Body bytes are added only for sizes in range, so a size such as 0xFFFFFFFF adds nothing and
    // the next size word follows it directly.
    if (int32_t(g) > 0 && g <= 16384) v.resize(v.size() + g, 0);
    putWord(v, m);
    if (int32_t(m) > 0 && m <= 1048576) v.resize(v.size() + m, 0);
    putWord(v, s);
    v.insert(v.end(), speech.begin(), speech.end());
    return v;
}

}  // namespace

TEST(SongImage, ChannelWithoutNotesIsFourBytes) {
    const std::vector<uint8_t> v = rawImage(22, 64, 0);
    SongLayout L;
    ASSERT_TRUE(parseSongImage(v.data(), L));
    // The 12 header bytes and 16 channel words put the globals size word at offset 76, so the
    // globals start at 80; 22 globals bytes plus the next size word put the patch map at 106.
    EXPECT_EQ(L.globals, v.data() + 12 + 16 * 4 + 4);
    EXPECT_EQ(L.patchMap, v.data() + 12 + 16 * 4 + 4 + 22 + 4);
    EXPECT_EQ(L.tickDivisor, 1280000u);
}

TEST(SongImage, LanesAreLocatedColumnWise) {
    SongData s = basicSong();
    s.channels[3].notes = {{0, 60, 100}, {96, 64, 100}};
    s.channels[3].programs = {{0, 3}};
    s.channels[3].controllers[6] = {{5, 90}};
    const std::vector<uint8_t> v = writeSongImage(s);
    SongLayout L;
    ASSERT_TRUE(parseSongImage(v.data(), L));
    const LaneLocation& notes = L.channels[3].lanes[kNoteLane];
    ASSERT_EQ(notes.count, 2u);
    // The example of the format: 00 60 | 00 00 | 00 00 | 3C 04 | 64 00.
    const uint8_t expected[] = {0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x3C, 0x04, 0x64, 0x00};
    // Lanes store their records one column at a time. For two notes the first three pairs are
    // tick-delta bytes (0, then 96 = 0x60). Next come the note values 60 and delta 4, then the
    // velocities 100 and delta 0.
    EXPECT_EQ(std::vector<uint8_t>(notes.data, notes.data + 10), std::vector<uint8_t>(expected, expected + 10));
    EXPECT_EQ(L.channels[3].lanes[kControllerLane1 + 6].count, 1u);
    // With one record each column is one byte, so index 3 holds the value behind the three tick
    // bytes.
    EXPECT_EQ(L.channels[3].lanes[kControllerLane1 + 6].data[3], 90);
    EXPECT_EQ(L.channels[2].lanes[kNoteLane].count, 0u);
}

TEST(SongImage, GlobalAndPatchMapSizeLimits) {
    // The checked loader also wants the 22 bytes the global settings read.
    struct Case {
        uint32_t g, m;
        bool parses, checks;
    };
    // Sizes 0 and 21 still parse but fail the check, and 23 shows that globals beyond the 22 read
    // bytes are accepted.
    const Case cases[] = {
        {16384, 64, true, true},   {16385, 64, false, false},   {0xFFFFFFFFu, 64, false, false},
        {22, 1048576, true, true}, {22, 1048577, false, false}, {22, 0x80000000u, false, false},
        {0, 0, true, false},       {21, 0, true, false},        {23, 0, true, true},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> v = rawImage(c.g, c.m, 0);
        SongLayout L;
        EXPECT_EQ(parseSongImage(v.data(), L), c.parses) << c.g << " " << c.m;
        std::string error;
        EXPECT_EQ(checkSongImage(v.data(), v.size(), error), c.checks) << c.g << " " << c.m << " " << error;
    }
}

TEST(SongImage, SpeechBlockPresentOnlyForSizesOneTo8191) {
    for (uint32_t s : {0u, 8192u, 0xFFFFFFFFu}) {
        const std::vector<uint8_t> v = rawImage(22, 64, s);
        SongLayout L;
        ASSERT_TRUE(parseSongImage(v.data(), L));
        EXPECT_EQ(L.speechBlock, nullptr);
        // Without a speech block every entry points to a string holding a single space, not null.
        for (const char* t : L.speechTexts) ASSERT_STREQ(t, " ");
        EXPECT_EQ(L.speechTexts[0], L.speechTexts[255]);  // one shared text
    }
    std::vector<uint8_t> block(8191, 0);  // text count 0: every entry stays empty
    const std::vector<uint8_t> v = rawImage(22, 64, 8191, block);
    SongLayout L;
    ASSERT_TRUE(parseSongImage(v.data(), L));
    EXPECT_NE(L.speechBlock, nullptr);
    // With a block present but a text count of 0, entries are null, unlike the no-block case
    // above.
    for (const char* t : L.speechTexts) ASSERT_EQ(t, nullptr);
    std::string error;
    EXPECT_TRUE(checkSongImage(v.data(), v.size(), error)) << error;
}

TEST(SongImage, TextsPointIntoTheSpeechBlock) {
    SongData s = basicSong();
    s.channels[0].notes = {{0, 60, 1}};
    s.texts = {"hello", "w0rld"};
    const std::vector<uint8_t> v = writeSongImage(s);
    SongLayout L;
    ASSERT_TRUE(parseSongImage(v.data(), L));
    EXPECT_STREQ(L.speechTexts[0], "hello");
    EXPECT_STREQ(L.speechTexts[1], "w0rld");
    // Entries past the texts the block declares stay null.
    EXPECT_EQ(L.speechTexts[2], nullptr);
}

TEST(SongImage, TextCountAbove256FillsOnlyTheTable) {
    // 300 texts claimed: the first 256 offsets are taken, nothing is written
    // past the table (the word behind it stays intact).
    constexpr uint32_t kCount = 300;
    std::vector<uint8_t> block;
    putWord(block, kCount);
    const uint32_t textAt = 4 + 4 * kCount;
    // Offsets alternate between the start of "ah" and one byte further on. Even entries therefore
    // read "ah" and odd ones "h", and entry 255 is odd.
    for (uint32_t i = 0; i < kCount; ++i) putWord(block, textAt + (i & 1));
    block.push_back('a');
    block.push_back('h');
    block.push_back(0);
    const std::vector<uint8_t> v = rawImage(22, 64, uint32_t(block.size()), block);
    // The guard words sit right behind the layout in one heap object, so a write past the
    // 256-entry table would change their pattern.
    struct Guarded {
        SongLayout layout;
        uint64_t guard[8]{};
    };
    auto g = std::make_unique<Guarded>();
    for (uint64_t& w : g->guard) w = 0x5A5A5A5A5A5A5A5Aull;
    ASSERT_TRUE(parseSongImage(v.data(), g->layout));
    EXPECT_STREQ(g->layout.speechTexts[0], "ah");
    EXPECT_STREQ(g->layout.speechTexts[255], "h");
    for (uint64_t w : g->guard) EXPECT_EQ(w, 0x5A5A5A5A5A5A5A5Aull);
}

TEST(CheckedLoader, RejectsEveryTruncationWithItsOffset) {
    SongData s = basicSong();
    for (int c = 0; c < 16; ++c) {
        s.channels[c].notes = {{0, 60, 100}, {64, 60, 0}};
        s.channels[c].programs = {{0, uint8_t(c)}};
        s.channels[c].controllers[c % 7] = {{3, 9}};
    }
    s.texts = {"aa bb", "cc"};
    const std::vector<uint8_t> v = writeSongImage(s);
    std::string error;
    ASSERT_TRUE(checkSongImage(v.data(), v.size(), error)) << error;
    // Every shorter prefix, from 0 bytes up, must be rejected with a message that names a byte
    // offset.
    for (size_t len = 0; len < v.size(); ++len) {
        // A copy of exactly len bytes, so reading past it would be caught by sanitizers.
        std::vector<uint8_t> cut(v.begin(), v.begin() + long(len));
        ASSERT_FALSE(checkSongImage(cut.data(), cut.size(), error)) << len;
        EXPECT_NE(error.find("byte offset"), std::string::npos) << error;
    }
}

TEST(CheckedLoader, NamesTheProblem) {
    struct Case {
        std::vector<uint8_t> image;
        const char* message;
    };
    std::vector<uint8_t> zeroTpq = rawImage(22, 64, 0);
    zeroTpq[0] = 0;
    std::vector<uint8_t> tooManyTexts;
    putWord(tooManyTexts, 257);
    // The block has room for all 257 offsets and two more bytes, so only the count can fail.
    tooManyTexts.resize(4 + 257 * 4 + 2, 0);
    std::vector<uint8_t> badOffset;
    putWord(badOffset, 1);
    // One text at offset 100, although the block is 9 bytes long.
    putWord(badOffset, 100);
    badOffset.push_back(0);
    std::vector<uint8_t> unterminated;
    putWord(unterminated, 1);
    // Offset 8 points at the final byte 'a', with no zero after it.
    putWord(unterminated, 8);
    unterminated.push_back('a');
    // A count of 255 implies 2550 tempo bytes, ten per record, starting at offset 12 right behind
    // the header.
    std::vector<uint8_t> hugeTempo = rawImage(22, 64, 0);
    hugeTempo[8] = 0xFF;  // tempo count
    SongData high = basicSong();
    // 0x85 is 133. The checker rejects this note value, while the scheduler test above shows the
    // parser and player accept it.
    high.channels[0].notes = {{0, 0x3C, 0x64}, {0, 0x85, 0x40}};
    SongData highController = basicSong();
    highController.channels[2].notes = {{0, 60, 1}};
    highController.channels[2].controllers[6] = {{7, 1}, {9, 200}};
    SongData late = basicSong();
    late.channels[1].notes = {{0, 60, 1}};
    // Each step of 0xFFFFFF is the largest three-byte delta, so 256 records reach 0xFFFFFF00. The
    // final delta of 0xFF then lands exactly on 0xFFFFFFFF.
    for (int i = 0; i < 256; ++i) late.channels[1].programs.push_back({uint32_t(i + 1) * 0xFFFFFF, 0});
    late.channels[1].programs.push_back({0xFFFFFFFFu, 0});  // the scheduler's "no event"
    // Messages number channels and controllers from 1 and records from 0. Channel index 0 is
    // "channel 1", controller index 6 is "controller 7", and the 257th program record is "record
    // 256".
    const Case cases[] = {
        {zeroTpq, "ticksPerQuarter is 0 at byte offset 0"},
        {rawImage(22, 64, uint32_t(tooManyTexts.size()), tooManyTexts), "speech text count 257 exceeds 256"},
        {rawImage(22, 64, uint32_t(badOffset.size()), badOffset), "lies outside the speech block"},
        {rawImage(22, 64, uint32_t(unterminated.size()), unterminated), "no terminating zero"},
        {rawImage(16385, 64, 0), "globals size 16385 is outside 0..16384 at byte offset 76"},
        {hugeTempo, "tempo track (2550 bytes) runs past the end of the file at byte offset 12"},
        {rawImage(0, 0, 0), "globals size 0 is below the 22 bytes the global settings read at byte offset 76"},
        {writeSongImage(high), "channel 1 note lane record 1 at tick 0 holds the value 133, above 127"},
        {writeSongImage(highController), "channel 3 controller 7 lane record 1 at tick 9 holds the value 200"},
        {writeSongImage(late),
         "channel 2 program lane record 256 lies at tick 4294967295, beyond the last usable tick"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(checkSongImage(c.image.data(), c.image.size(), error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

#include "songs/songs.h"

TEST(CheckedLoader, EmbeddedSongsPass) {
    for (EmbeddedImage img : {songImageA(), songImageB()}) {
        std::string error;
        EXPECT_TRUE(checkSongImage(img.data, img.size, error)) << error;
        SongLayout L;
        EXPECT_TRUE(parseSongImage(img.data, L));
        // Both embedded images use 128 ticks per quarter, the same value rawImage writes into its
        // header.
        EXPECT_EQ(L.ticksPerQuarter, 128u);
    }
}
