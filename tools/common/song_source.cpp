/*
 * Turns a SongChoice into a song image in memory. A song file is compiled, and all of its errors
 * are passed on. Otherwise the bytes come from the embedded image or from a file and must pass
 * checkSongImage. When the bytes are rejected and look like another kind of file, the message
 * names that kind and adds a hint toward --toml.
 */
#include "tools/common/song_source.h"

#include <fstream>
#include <iterator>

#include "songformat/song_image.h"
#include "songs/songs.h"
#include "songformat/file_kind.h"
#include "songformat/song_compiler.h"

namespace playtune {

namespace {

constexpr const char* kHint = " (--toml takes a song file, which names its MIDI file)";

bool loadImage(const SongChoice& src, std::vector<uint8_t>& out, std::string& error) {
    // An empty image path means the embedded song, and only a and b exist.
    if (src.image.empty()) {
        if (src.song != "a" && src.song != "b") {
            error = "unknown song '" + src.song + "' (choose a or b)";
            return false;
        }
        const EmbeddedImage img = src.song == "a" ? songImageA() : songImageB();
        out.assign(img.data, img.data + img.size);
    } else {
        std::ifstream in(src.image, std::ios::binary);
        if (!in) {
            error = "cannot open " + src.image;
            return false;
        }
        // Reads the whole file; bad() flags a read failure, while reaching end of file alone does
        // not.
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            error = "cannot read " + src.image;
            return false;
        }
    }
    std::string why;
    if (!checkSongImage(out.data(), out.size(), why)) {
        // A song file or MIDI file in the image's place is named for what it is.
        const std::string other = otherKindThan(FileKind::kSongImage, out.data(), out.size());
        // The message is prefixed with the song name or file path. A MIDI file passed as --image
        // gets its kind plus kHint; bytes of no other known kind get checkSongImage's reason.
        error = (src.image.empty() ? "song " + src.song : src.image) + ": " + (other.empty() ? why : other + kHint);
        return false;
    }
    return true;
}

}  // namespace

bool loadSong(const SongChoice& src, std::vector<uint8_t>& out, std::vector<std::string>& errors) {
    // toml takes precedence over image and song, and out takes the compiler's image even when
    // errors come back.
    if (!src.toml.empty()) {
        CompileResult r = compileSongFile(src.toml);
        errors = std::move(r.diag.errors);
        out = std::move(r.image);
        return errors.empty();
    }
    std::string error;
    if (loadImage(src, out, error)) return true;
    errors = {error};
    return false;
}

}  // namespace playtune
