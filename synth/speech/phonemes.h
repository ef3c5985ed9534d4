// Phoneme tables of the speech synthesizer: 52 phonemes, each a list of up
// to four frame rows, and 69 frame rows of formant targets.
#pragma once
#include <cstdint>

namespace playtune {

// One row of formant targets. Frequencies and bandwidths in Hz; amplitudes
// are logarithmic (70 is unity, each 6 doubles); Dur in speech steps.
struct PhonemeFrame {
    float v[19];
};

// Columns of a PhonemeFrame.
enum PhonemeColumn : int {
    kColF1 = 0,
    kColB1,
    kColF2,
    kColB2,
    kColF3,
    kColB3,
    kColFL,  // low resonator frequency (its bandwidth is fixed)
    kColAV,  // voicing: gain on the channel's own signal
    kColAH,  // aspiration: noise into the excitation
    kColAF,  // frication: noise into the upper branch
    kColAB,  // bypass
    kColA1,
    kColA2,
    kColA3,
    kColA4,
    kColAL,    // low resonator
    kColA56,   // fixed 4000 Hz and 6000 Hz resonators
    kColDur,   // frame length in speech steps (times the duration multiplier)
    kColShape  // transition shape
};

struct PhonemeEntry {
    char name[4];     // up to 3 letters, NUL padded
    uint8_t rows[4];  // frame rows; 255 ends the list early
};

constexpr int kPhonemeCount = 52;
constexpr int kPhonemeFrameCount = 69;
constexpr int kPausePhoneme = 51;  // any byte that names nothing
constexpr int kPauseFrame = 18;    // the pause phoneme's only row
constexpr uint8_t kEndOfRows = 255;

extern const PhonemeEntry kPhonemes[kPhonemeCount];
// A word each phoneme sounds in (the capitals), for the reference page.
extern const char* const kPhonemeExamples[kPhonemeCount];
extern const PhonemeFrame kPhonemeFrames[kPhonemeFrameCount];

}  // namespace playtune
