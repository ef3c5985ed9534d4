// playtune-decompile SONG.img -o DIR: writes DIR/SONG.mid and DIR/SONG.toml,
// from which playtune-compile rebuilds the same image byte for byte.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "tools/common/command_line.h"

#include "songformat/file_io.h"
#include "songformat/file_kind.h"
#include "songformat/song_decompiler.h"

namespace {
constexpr const char* kName = "playtune-decompile";
}

static int run(int argc, char** argv) {
    CLI::App app{
        "Turns a playtune song image back into a MIDI file and a song file (TOML) "
        "that playtune-compile rebuilds into the identical image.",
        kName};
    // dir defaults to the current folder. An empty name is replaced after parsing by the image
    // path's stem.
    std::string image, dir = ".", name;
    app.add_option("SONG.img", image, "Song image to decompile")->required();
    app.add_option("-o,--output-dir", dir, "Folder for the two files (created if missing)")->capture_default_str();
    app.add_option("-n,--name", name, "Base name of NAME.toml and NAME.mid")->default_str("the image's name");
    if (int code = playtune::parseCommandLine(app, argc, argv, kName); code >= 0) return code;
    // An image at music/tune.img gives the name tune, so the files become tune.mid and tune.toml.
    if (name.empty()) name = std::filesystem::path(image).stem().string();

    std::vector<uint8_t> bytes;
    std::string err;
    // An unreadable image counts as bad input, exit 2, like a command-line error.
    if (!playtune::readFileBytes(image, bytes, err)) {
        std::fprintf(stderr, "%s: %s\n", kName, err.c_str());
        return 2;
    }
    playtune::DecompiledSong song;
    if (!playtune::decompileSong(bytes.data(), bytes.size(), name + ".mid", song, err)) {
        // A song file or MIDI file in the image's place is named for what it is.
        const std::string other = playtune::otherKindThan(playtune::FileKind::kSongImage, bytes.data(), bytes.size());
        std::fprintf(stderr, "%s: %s: %s\n", kName, image.c_str(), (other.empty() ? err : other).c_str());
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", kName, dir.c_str(), ec.message().c_str());
        return 1;
    }
    const std::filesystem::path base(dir);
    // Both files go out in one writeFilesAtomic call, at paths joined from dir and name.
    if (!playtune::writeFilesAtomic(
            {{(base / (name + ".mid")).string(), song.midi},
             {(base / (name + ".toml")).string(), std::vector<uint8_t>(song.toml.begin(), song.toml.end())}},
            err)) {
        std::fprintf(stderr, "%s: %s\n", kName, err.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) { return playtune::runTool(kName, run, argc, argv); }
