// Phoneme text interpreter: timing of frames, name matching, waits, digits,
// controllers, and the target set it hands to the formant synthesizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/speech/phonemes.h"
#include "synth/speech/speech_text.h"

namespace playtune {
namespace {

// One frame row as the interpreter played it: the phoneme, the row, and
// how many internal frames (speech ticks) it lasted.
struct PlayedFrame {
    int32_t phoneme;
    int32_t row;
    int ticks;
};

class SpeechTextTest : public ::testing::Test {
protected:
    // The engine's order: initEngine (sample rate, tables), then the texts.
    void start(const char* text0, const char* text1 = nullptr) {
        sp = Speech{};
        speechSetSampleRate(sp, 44100);
        speechBuildTables(sp);
        for (auto& t : texts) t = nullptr;
        texts[0] = text0;
        texts[1] = text1;
        setSpeechTexts(sp, texts);
    }

    // Countdown of the current frame in internal frames: falls by one per
    // tick and jumps up when a new frame begins.
    int32_t countdown() const {
        return sp.state.frameTicks * (sp.speechSpeed > 0 ? sp.speechSpeed : 1) + sp.state.stepLeft;
    }

    // Runs `ticks` ticks and cuts them into played frames.
    std::vector<PlayedFrame> run(int ticks) {
        std::vector<PlayedFrame> frames;
        int32_t last = -1;
        for (int i = 0; i < ticks; ++i) {
            speechTick(sp);
            const int32_t c = countdown();
            if (frames.empty() || c > last) frames.push_back({sp.state.phoneme, sp.state.curFrame, 0});
            frames.back().ticks += 1;
            last = c;
        }
        return frames;
    }

    Speech sp{};
    const char* texts[256] = {};
};

void expectParamsNear(const SpeechParams& a, const SpeechParams& b, float relTol) {
    for (int j = 0; j < kSpeechParamCount; ++j)
        EXPECT_NEAR(a.v[j], b.v[j], relTol * std::fabs(b.v[j]) + 1e-12f) << "parameter " << j;
}

TEST(PhonemeTables, DecodedTableFitsItsStoredForm) {
    // The table ships as one running sum of signed bytes over the columns,
    // each column with its scale: every value is a multiple of that scale and
    // neighbours in column-major order differ by at most a signed byte.
    const int scale[19] = {10, 10, 20, 10, 20, 10, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    long prev = 0;
    for (int c = 0; c < 19; ++c)
        for (int r = 0; r < kPhonemeFrameCount; ++r) {
            const float v = kPhonemeFrames[r].v[c];
            const long q = std::lround(v / float(scale[c]));
            ASSERT_EQ(float(q * scale[c]), v) << "row " << r << " column " << c;
            EXPECT_LE(std::labs(q - prev), 128) << "row " << r << " column " << c;
            prev = q;
        }
    // Spot checks against the published rows.
    EXPECT_EQ(kPhonemeFrames[60].v[kColF1], 700.0f);
    EXPECT_EQ(kPhonemeFrames[60].v[kColDur], 6.0f);
    EXPECT_EQ(kPhonemeFrames[38].v[kColB1], 160.0f);
    EXPECT_EQ(kPhonemeFrames[53].v[kColB3], 70.0f);
    EXPECT_EQ(kPhonemeFrames[66].v[kColAH], 20.0f);
    EXPECT_EQ(kPhonemeFrames[18].v[kColShape], 31.0f);
    EXPECT_EQ(kPhonemeFrames[68].v[kColA56], 25.0f);
    EXPECT_STREQ(kPhonemes[50].name, "j");
    EXPECT_EQ(kPhonemes[50].rows[3], 30);
    EXPECT_EQ(kPhonemes[kPausePhoneme].rows[0], kPauseFrame);
}

TEST_F(SpeechTextTest, MultiplierTwoMakesAhLastThirtySixInternalFrames) {
    start("2ah");
    std::vector<PlayedFrame> f = run(36 + 34 + 1);
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0].phoneme, 10);
    EXPECT_EQ(f[0].row, 60);
    EXPECT_EQ(f[0].ticks, 36);  // 2 x Dur 6 = 12 steps of 3 internal frames
    // After the wrap the first step is a single internal frame: 1 + 11 x 3.
    EXPECT_EQ(f[1].phoneme, 10);
    EXPECT_EQ(f[1].ticks, 34);
}

TEST_F(SpeechTextTest, DhPlaysItsThreeRowsWithTheirOwnDurations) {
    start("dh");
    std::vector<PlayedFrame> f = run(12 + 3 + 12 + 10);
    ASSERT_EQ(f.size(), 4u);
    const PlayedFrame want[] = {{4, 12, 12}, {4, 51, 3}, {4, 13, 12}, {4, 12, 10}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f[i].phoneme, want[i].phoneme) << i;
        EXPECT_EQ(f[i].row, want[i].row) << i;
        EXPECT_EQ(f[i].ticks, want[i].ticks) << i;  // Dur 4, 0 (plays as 1), 4
    }
}

TEST_F(SpeechTextTest, NamesMatchInEitherCaseAndLongNamesFirst) {
    struct Case {
        const char* text;
        std::vector<int32_t> phonemes;
    } cases[] = {
        {"th", {2}},           {"TH", {2}},      {"tH", {2}},
        {"Th", {2}},           {"tx", {34, 51}},  // no "tx": "t", then "x" as a pause
        {"sh", {3}},                              // not "s" then "h"
        {"s h", {42, 51, 32}}, {"SIL", {0}},     {"hehlow", {32, 8, 45, 23}},
    };
    for (const Case& c : cases) {
        start(c.text);
        std::vector<int32_t> got;
        // One pass over the text: a phoneme is read whenever the read
        // position moves; it moves back when the text wraps.
        for (int i = 0; i < 400; ++i) {
            const char* pos = sp.state.textPos;
            speechTick(sp);
            if (sp.state.textPos == pos) continue;
            if (sp.state.textPos < pos) break;
            got.push_back(sp.state.phoneme);
        }
        EXPECT_EQ(got, c.phonemes) << c.text;
    }
}

TEST_F(SpeechTextTest, BangWaitsForNoteOnThenWrapsThroughOnePauseFrame) {
    start("!ah");
    const SpeechParams before = sp.state.target;
    for (int i = 0; i < 10; ++i) speechTick(sp);
    EXPECT_TRUE(sp.state.waitNoteOn);
    EXPECT_EQ(std::memcmp(&before, &sp.state.target, sizeof before), 0) << "target moved while waiting";
    speechNoteOff(sp);  // the wrong release
    speechTick(sp);
    EXPECT_TRUE(sp.state.waitNoteOn);

    speechNoteOn(sp);
    std::vector<PlayedFrame> f = run(18 + 13 + 20);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].phoneme, 10);
    EXPECT_EQ(f[0].ticks, 18);
    // One pause frame (Dur 5, first step one internal frame), then the wait.
    EXPECT_EQ(f[1].phoneme, kPausePhoneme);
    EXPECT_EQ(f[1].row, kPauseFrame);
    EXPECT_EQ(f[1].ticks, 13 + 20);  // the ticks while waiting count onto it
    EXPECT_TRUE(sp.state.waitNoteOn);
}

TEST_F(SpeechTextTest, UnderscoreWaitsForNoteOffOnly) {
    // Controller 123 on channel 15 reaches the interpreter as speechNoteOff.
    start("_ah");
    speechTick(sp);
    EXPECT_TRUE(sp.state.waitNoteOff);
    speechNoteOn(sp);
    speechTick(sp);
    EXPECT_TRUE(sp.state.waitNoteOff);
    speechNoteOff(sp);
    speechTick(sp);
    EXPECT_FALSE(sp.state.waitNoteOff);
    EXPECT_EQ(sp.state.phoneme, 10);
}

TEST_F(SpeechTextTest, DigitsBeforeBangArePauseOfThatMultipleWithoutWait) {
    start("3!ah");
    std::vector<PlayedFrame> f = run(45 + 18);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].phoneme, kPausePhoneme);
    EXPECT_EQ(f[0].ticks, 45);  // 3 x Dur 5 steps of 3
    EXPECT_EQ(f[1].phoneme, 10);
    EXPECT_FALSE(sp.state.waitNoteOn);
}

TEST_F(SpeechTextTest, TextEndingInDigitsPausesAndWrapsWithoutReadingPastItsEnd) {
    static const char text[] = "ah2";
    start(text);
    for (int i = 0; i < 500; ++i) {
        speechTick(sp);
        ASSERT_GE(sp.state.textPos, text);
        ASSERT_LE(sp.state.textPos, text + 3) << "tick " << i;
    }
    start(text);
    std::vector<PlayedFrame> f = run(18 + 30 + 16);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[1].phoneme, kPausePhoneme);
    EXPECT_EQ(f[1].ticks, 30);  // 2 x Dur 5 steps of 3
    EXPECT_EQ(f[2].phoneme, 10);
    EXPECT_EQ(f[2].ticks, 16);  // after the wrap: 1 + 5 x 3
}

TEST_F(SpeechTextTest, SpeedZeroStepsEveryInternalFrameWithFiniteTargets) {
    start("2ahiy");
    speechController(sp, 4, 63);
    EXPECT_EQ(sp.speechSpeed, 0);
    std::vector<PlayedFrame> f = run(12 + 7);
    for (int i = 0; i < 5; ++i) speechTick(sp);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].ticks, 12);
    EXPECT_EQ(f[1].ticks, 7);
    for (float v : sp.state.target.v) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(SpeechTextTest, GlideFollowsPowerCurveAndUnlikeShapesSwitchAtOnce) {
    // "ah" (row 60, shape 2) to "r" (row 52, shape 10): shapes 8 apart
    // glide, with t = x^(2/10).
    start("ahr");
    run(18);
    speechTick(sp);  // first internal frame of "r": x = 32/33
    ASSERT_EQ(sp.state.curFrame, 52);
    const double t = std::pow(32.0 / 33.0, 0.2);
    SpeechParams want{}, linear{};
    setSpeechFrame(sp, kPhonemeFrames[52], kPhonemeFrames[60], float(t), want);
    setSpeechFrame(sp, kPhonemeFrames[52], kPhonemeFrames[60], 32.0f / 33.0f, linear);
    expectParamsNear(sp.state.target, want, 2e-5f);
    EXPECT_GT(std::fabs(sp.state.target.v[3 * 2 + 0] - linear.v[3 * 2 + 0]), 1e-3f * std::fabs(linear.v[3 * 2 + 0]));

    // From the pause (shape 31) into "ah" (shape 2): no glide, row 60 at once.
    start("ah");
    speechTick(sp);
    SpeechParams ah{};
    setSpeechFrame(sp, kPhonemeFrames[60], kPhonemeFrames[60], 0.0f, ah);
    EXPECT_EQ(std::memcmp(&sp.state.target, &ah, sizeof ah), 0);
}

TEST_F(SpeechTextTest, FrameEndsExactlyOnItsRow) {
    start("ahiy");
    run(18 + 20);  // "ah", then all but the last internal frame of "iy"
    speechTick(sp);
    ASSERT_EQ(sp.state.curFrame, 17);
    ASSERT_EQ(countdown(), 0);
    SpeechParams iy{};
    setSpeechFrame(sp, kPhonemeFrames[17], kPhonemeFrames[60], 0.0f, iy);
    EXPECT_EQ(std::memcmp(&sp.state.target, &iy, sizeof iy), 0);
}

// Frequency of a resonator triplet: b = 2r cos(theta), c = -r^2.
double tripletFrequency(const Speech& sp, const float* t) {
    const double r = std::sqrt(-double(t[2]));
    return std::acos(double(t[1]) / (2.0 * r)) / double(sp.angleScale);
}

TEST_F(SpeechTextTest, ControllerFiveScalesFrameResonatorsFromNextTick) {
    start("ah");
    run(18);  // end of "ah": the target is row 60 itself
    const float outBefore[3] = {sp.outputTriplet[0], sp.outputTriplet[1], sp.outputTriplet[2]};
    speechController(sp, 5, 31);
    EXPECT_NEAR(sp.formantScale, std::pow(2.0, -33.0 / 128.0), 1e-6);
    EXPECT_NEAR(sp.formantScale, 0.8363, 1e-4);
    speechController(sp, 5, 0);
    EXPECT_NEAR(sp.formantScale, 0.70710678, 1e-6);
    speechController(sp, 5, 127);
    EXPECT_NEAR(sp.formantScale, 1.4065760, 1e-6);
    speechController(sp, 5, 31);

    run(18);
    const double s = std::pow(2.0, -33.0 / 128.0);
    const double want[7] = {270, 700, 1360, 2500, 3200, 4000, 6000};  // row 60, then fixed
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR(tripletFrequency(sp, &sp.state.target.v[3 * k]), want[k] * s, want[k] * 2e-3) << k;
    EXPECT_EQ(std::memcmp(outBefore, sp.outputTriplet, sizeof outBefore), 0);
}

TEST_F(SpeechTextTest, ControllerFourSelectsTextWithResetOrSetsSpeed) {
    start("ah", "sh");
    run(7);
    speechController(sp, 4, 1);
    EXPECT_EQ(sp.state.frameSlot, 4);
    EXPECT_EQ(sp.state.curFrame, kPauseFrame);
    speechTick(sp);
    EXPECT_EQ(sp.state.phoneme, 3);

    speechController(sp, 4, 66);
    EXPECT_EQ(sp.speechSpeed, 3);
    speechController(sp, 4, 68);
    EXPECT_EQ(sp.speechSpeed, 5);
    EXPECT_EQ(sp.state.phoneme, 3) << "a speed change must not reset";

    // An empty entry is the empty text: pause frames for ever.
    speechController(sp, 4, 40);
    for (PlayedFrame f : run(100)) {
        EXPECT_EQ(f.phoneme, kPausePhoneme);
        EXPECT_EQ(f.row, kPauseFrame);
    }
}

TEST_F(SpeechTextTest, SetSpeechTextsKeepsInterpreterRunning) {
    start("ahiy");
    run(5);
    const int32_t slot = sp.state.frameSlot, frame = sp.state.curFrame, left = sp.state.frameTicks;
    const char* other[256] = {"sh"};
    setSpeechTexts(sp, other);
    EXPECT_EQ(sp.state.frameSlot, slot);
    EXPECT_EQ(sp.state.curFrame, frame);
    EXPECT_EQ(sp.state.frameTicks, left);
    EXPECT_STREQ(sp.state.textPos, "sh");
    // Unlike an engine start, which resets: entry 0 from the stored table.
    speechBuildTables(sp);
    EXPECT_STREQ(sp.state.textStart, "sh");
    EXPECT_EQ(sp.speechSpeed, 3);
    EXPECT_EQ(sp.formantScale, 1.0f);
}

}  // namespace
}  // namespace playtune
