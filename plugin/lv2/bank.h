// A patch bank loaded from a song's TOML file: the image the song compiler
// builds from it (globals, patch map, speech texts, no events) and where
// the engine finds each part. Loaded off the audio thread; the instrument
// only reads it.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "songformat/song_image.h"
#include "synth/params/param_table.h"
#include "synth/speech/formant.h"

namespace playtune {

// A channel message of the bank's song that sets state a note plays with
// (program change, controller 1..7, bend) or moves the singer through her
// text (her notes), at the engine frame it falls on.
struct ChaseEvent {
    uint64_t frame;
    uint8_t status, data1, data2;
};

// The singer's interpreter as the bank's song has her at a checkpoint's
// frame: what a chase from her last selection up to there leaves in her
// state. A transport start takes the nearest one before its point and runs
// her text on from there, so the audio thread replays at most one spacing.
struct SpeechCheckpoint {
    SpeechState state;
    int32_t speed;
    float formantScale;
    uint32_t next;  // the first chase event at or after the checkpoint's frame
};

// Internal frames between two checkpoints: 256 are 0.74 s of the song, so
// a start replays at most that much of her text.
constexpr uint64_t kSpeechCheckpointFrames = 256;

struct Bank {
    std::string path;            // the TOML file it came from
    std::string text;            // the file's text, which a session keeps
    std::vector<uint8_t> image;  // owns every byte the layout points to
    SongLayout layout;
    timespec modified{};  // the file's modification time when read
    // The state-setting messages of the song the file names with its MIDI
    // file, in the order the song plays them; empty without a song.
    std::vector<ChaseEvent> chase;
    // Checkpoint k at engine frame k * speechCheckpointSpacing, from the
    // song's start to its end and past it until her state comes round again:
    // from then on checkpoint k stands for every frame where k counts up
    // by whole cycles of speechCycleLength from speechCycleFrom (0: none found).
    std::vector<SpeechCheckpoint> speechCheckpoints;
    uint64_t speechCheckpointSpacing = 0;  // engine frames
    size_t speechCycleFrom = 0, speechCycleLength = 0;
};

constexpr int kBankPrograms = 128;
constexpr int kGlobalBytes = kGlobalParamCount;
constexpr int kPatchBytes = kPolyphonyByte + 1;  // the parameters, then the polyphony

// Values set from the host's controls on top of the file's bank: -1 where
// the file's value stands. Written by the audio thread, read by the state
// and export code on other threads, one value at a time.
struct BankEdits {
    std::array<std::atomic<int16_t>, kGlobalBytes> global;
    std::array<std::array<std::atomic<int16_t>, kPatchBytes>, kBankPrograms> patch;

    BankEdits() { clear(); }
    void clear();
    // "global NAME VALUE" and "program P NAME VALUE" lines, names as the song file spells them.
    std::string text() const;
    // Reads text(); false (and nothing changed) on a line it does not understand.
    bool parse(const std::string& text);
};

// Where the bank's global bytes and a program's patch bytes lie; null when
// the program has no complete patch.
uint8_t* bankGlobals(Bank& bank);
uint8_t* bankPatch(Bank& bank, int program);

// Writes every edit into the bank's bytes.
void applyEdits(Bank& bank, const BankEdits& edits);

// Compiles the TOML file's bank. On failure error holds the compiler's
// first message ("file:line:column: what") and nothing is returned.
std::unique_ptr<Bank> loadBank(const std::string& path, std::string& error);
// The same from the file's text, kept where the file may be gone; path
// names it in messages.
std::unique_ptr<Bank> loadBankText(const std::string& path, const std::string& text, std::string& error);

// The file's modification time, or zero when it cannot be read.
timespec fileModified(const std::string& path);

}  // namespace playtune
