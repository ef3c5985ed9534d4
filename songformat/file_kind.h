// What a file holds, told by its content and never by its name, so that a
// file given where another kind belongs is named for what it is instead of
// being read as something it is not (a song file read as an image would
// otherwise announce a tempo track gigabytes long).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace playtune {

enum class FileKind {
    kEmpty,
    kMidi,       // starts with "MThd"
    kSongImage,  // passes the checked loader
    kSongFile,   // TOML text
    kText,       // text (no control bytes but tabs and line ends), but no TOML
    kOther
};

FileKind fileKind(const uint8_t* data, size_t size);

// "a MIDI file", "a song image", "a song file (TOML)", ...
const char* fileKindName(FileKind kind);

// For bytes that failed to load as `expected`: "a MIDI file, not a song
// image" when they are recognisably a file of another kind, otherwise empty
// (the loader's own reason then says more).
std::string otherKindThan(FileKind expected, const uint8_t* data, size_t size);

}  // namespace playtune
