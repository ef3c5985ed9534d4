/*
 * Classifies bytes by content alone, testing in a fixed order: empty, a MIDI header, a song image
 * that passes checkSongImage, any control byte (other), text that parses as TOML (song file), and
 * otherwise plain text. otherKindThan uses this to name a recognisable wrong kind in place of a
 * loader error.
 */
#include "songformat/file_kind.h"

#include <algorithm>
#include <cstring>

#include <toml++/toml.h>

#include "songformat/song_image.h"

namespace playtune {

FileKind fileKind(const uint8_t* data, size_t size) {
    if (size == 0) return FileKind::kEmpty;
    if (size >= 4 && std::memcmp(data, "MThd", 4) == 0) return FileKind::kMidi;
    std::string ignored;
    // The image is tried before the control-byte test because images contain control bytes, and
    // TOML is tried last because only text reaches it.
    if (checkSongImage(data, size, ignored)) return FileKind::kSongImage;
    // Text holds no control bytes but tabs and line ends; song images and
    // MIDI files hold many.
    const auto isControl = [](uint8_t b) { return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F; };
    if (std::any_of(data, data + size, isControl)) return FileKind::kOther;
    try {
        (void)toml::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        return FileKind::kSongFile;
    } catch (const toml::parse_error&) {
        return FileKind::kText;
    }
}

const char* fileKindName(FileKind kind) {
    switch (kind) {
        case FileKind::kEmpty: return "an empty file";
        case FileKind::kMidi: return "a MIDI file";
        case FileKind::kSongImage: return "a song image";
        case FileKind::kSongFile: return "a song file (TOML)";
        case FileKind::kText: return "a text file";
        case FileKind::kOther: break;
    }
    return "a file of unknown kind";
}

std::string otherKindThan(FileKind expected, const uint8_t* data, size_t size) {
    const FileKind kind = fileKind(data, size);
    // A match or an unrecognisable kind returns empty, so the caller falls back on the loader's
    // own reason.
    if (kind == expected || kind == FileKind::kOther) return {};
    return std::string(fileKindName(kind)) + ", not " + fileKindName(expected);
}

}  // namespace playtune
