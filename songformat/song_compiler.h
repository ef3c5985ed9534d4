// The song compiler: a TOML song file (globals, patches, speech texts) and
// the Standard MIDI File it names become one song image. Every problem is
// reported as one line naming the file and the line or byte offset; no
// image is produced when there is any error.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "songformat/image_writer.h"
#include "songformat/midi_file.h"
#include "songformat/song_info.h"

namespace playtune {

struct Diagnostics {
    std::vector<std::string> errors;  // "file:line:column: what" or "file: byte N: what"
    std::vector<std::string> warnings;
};

// Reads a file named by the song (the path is already resolved against the
// TOML file's folder). Returns false with a one-line reason on failure.
using SongFileReader = std::function<bool(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)>;

struct SongSource {
    std::string tomlPath;  // as given by the user: used in messages and to resolve the MIDI path
    std::string tomlText;
    SongFileReader readFile;
};

struct CompileResult {
    std::vector<uint8_t> image;  // empty when there are errors
    Diagnostics diag;
    std::vector<std::string> inputs;  // every file read, the TOML file first (for dependency files)
    SongInfo info;                    // the [info] table: beside the image, never inside it
    bool ok() const { return diag.errors.empty(); }
};

CompileResult compileSong(const SongSource& source);

// Reads the TOML file and the MIDI file it names from disk.
CompileResult compileSongFile(const std::string& tomlPath);

// The TOML file's bank alone (globals, patches, speech texts), as an image
// without events; its midi key, if any, is checked for type but not read.
// Instruments load their sounds through it, so they play exactly what a
// song compiled from the same file plays.
CompileResult compileBank(const SongSource& source);
CompileResult compileBankFile(const std::string& tomlPath);

// The MIDI mapping on its own: ticksPerQuarter, tempo records and the 16
// channels' lanes of song (other fields untouched). Messages name midiName
// and the byte offset of the offending event. Returns false on error.
bool mapMidiToSong(const MidiFile& midi, const std::string& midiName, SongData& song, Diagnostics& diag);

// The EventStreams the scheduler would build for this song (same lanes,
// same order, running status) that exceed limit bytes without their 0xFD
// terminator: their tick and size.
struct StreamPeak {
    uint32_t bytes = 0;
    uint32_t tick = 0;
};
std::vector<StreamPeak> oversizedStreams(const SongData& song, uint32_t limit);

// A speech text must not end right after digits: the interpreter would take
// the terminating zero as the pause byte and run past the text.
bool textEndsWithDigits(const std::string& text);

// Letters of a speech text that the interpreter reads as no phoneme name
// (each plays as a pause), read as the interpreter reads the text: runs of
// such letters, with the position of each run's first letter (from 0).
struct LetterRun {
    size_t position = 0;
    std::string letters;
    bool operator==(const LetterRun&) const = default;
};
std::vector<LetterRun> lettersNamingNoPhoneme(const std::string& text);

// The largest event stream the player's 4096-byte buffer holds next to its terminator.
constexpr uint32_t kMaxStreamBytes = 4095;

}  // namespace playtune
