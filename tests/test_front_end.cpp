// The front end's own logic: the banner bytes, the spinner glyph for a play
// position, and telling the Escape key from arrow and function keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/front_end.h"

using namespace playtune;

TEST(FrontEnd, BannerIsTheSixTextsInOrder) {
    std::string banner;
    for (const char* t : kBannerTexts) banner += t;
    EXPECT_EQ(std::string(kBannerTexts[0]), "\nsong title: Orvane hollows\n\n");
    EXPECT_EQ(std::string(kBannerTexts[1]), "author: Tessar Quill\n\n");
    EXPECT_EQ(std::string(kBannerTexts[2]), "\n");
    for (int i = 3; i < 6; ++i) {
        const size_t n = std::strlen(kBannerTexts[i]);
        ASSERT_GT(n, 1u);
        EXPECT_EQ(kBannerTexts[i][n - 1], '\n') << i;
        EXPECT_EQ(std::strchr(kBannerTexts[i], '\n'), kBannerTexts[i] + n - 1) << "one line: " << i;
    }
}

TEST(FrontEnd, SpinnerGlyphFollowsQuarterSecondsRoundedHalfToEven) {
    struct Case {
        int32_t ms;
        int glyph;
    };
    const Case cases[] = {
        {0, 0},
        {124, 0},
        {125, 0},  // 0.5 goes to the even 0
        {126, 1},
        {250, 1},
        {374, 1},
        {375, 2},  // 1.5 goes to 2
        {625, 2},  // 2.5 goes to 2
        {626, 3},
        {875, 0},  // 3.5 goes to 4
        {1000, 0},
        {-125, 0},  // -0.5 goes to 0
        {-126, 3},
        {-200, 3},  // q = -1: the low two bits are 3
        {-375, 2},
        {-400, 2},                                // q = -2
        {-372, 3},                                // the earliest position after play
        {2147483647, int(int64_t(8589935) & 3)},  // 8589934.588 rounds up
        {-2147483647 - 1, int(int64_t(-8589935) & 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(spinnerIndex(c.ms), c.glyph) << c.ms;
    EXPECT_STREQ(kSpinnerGlyphs[0], "|");
    EXPECT_STREQ(kSpinnerGlyphs[1], "/");
    EXPECT_STREQ(kSpinnerGlyphs[2], "-");
    EXPECT_STREQ(kSpinnerGlyphs[3], "\\");
}

// Each case is what one read brought; idle means nothing followed in time.
TEST(FrontEnd, LoneEscapeEndsButKeySequencesDoNot) {
    struct Case {
        const char* name;
        const char* bytes;
        bool idleAfter;
        bool quits;
    };
    const Case cases[] = {
        {"lone escape", "\x1b", true, true},
        {"escape among text", "ab\x1b", true, true},
        {"arrow up", "\x1b[A", true, false},
        {"application-mode arrow", "\x1bOA", true, false},
        {"F5", "\x1b[15~", true, false},
        {"shift+F5 with parameters", "\x1b[15;2~", true, false},
        {"alt+x", "\x1bx", true, false},
        {"two escapes", "\x1b\x1b", false, true},
        {"escape still waiting for more", "\x1b", false, false},
        {"sequence cut short", "\x1b[1;", true, false},
        {"plain text", "q\r\n", true, false},
    };
    for (const Case& c : cases) {
        EscapeScanner s;
        bool quits = false;
        for (const char* p = c.bytes; *p && !quits; ++p) quits = escFeed(s, uint8_t(*p));
        if (!quits && c.idleAfter) quits = escIdle(s);
        EXPECT_EQ(quits, c.quits) << c.name;
    }
}

TEST(FrontEnd, ScannerIsReadyForTheNextKeyAfterASequence) {
    EscapeScanner s;
    for (const char* p = "\x1b[B"; *p; ++p) ASSERT_FALSE(escFeed(s, uint8_t(*p)));
    EXPECT_FALSE(escPending(s));
    EXPECT_FALSE(escIdle(s));
    EXPECT_FALSE(escFeed(s, kEscape));
    EXPECT_TRUE(escPending(s));
    EXPECT_TRUE(escIdle(s));
    EXPECT_FALSE(escPending(s));  // a cut-short sequence is not carried into the next read
    escFeed(s, kEscape);
    escFeed(s, '[');
    EXPECT_FALSE(escIdle(s));
    EXPECT_FALSE(escPending(s));
}
