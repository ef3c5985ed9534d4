// playtune-compile SONG.toml [-o SONG.img]: compiles a song file (globals,
// patches, speech texts) and the MIDI file it names into a song image.
#include <cstdio>
#include <filesystem>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/common/command_line.h"

#include "songformat/file_io.h"
#include "songformat/song_compiler.h"

namespace {

constexpr const char* kName = "playtune-compile";

// Make-style dependency line; spaces in paths are escaped.
std::string depLine(const std::string& target, const std::vector<std::string>& inputs) {
    auto escape = [](const std::string& p) {
        std::string out;
        for (char c : p) {
            if (c == ' ' || c == '#') out += '\\';
            if (c == '$') out += '$';
            out += c;
        }
        return out;
    };
    // One line: the escaped target, a colon, then every input the compiler read, separated by
    // spaces.
    std::string line = escape(target) + ":";
    for (const std::string& in : inputs) line += " " + escape(in);
    return line + "\n";
}

}  // namespace

static int run(int argc, char** argv) {
    CLI::App app{
        "Compiles a song file (TOML: globals, patches, speech texts) and the MIDI file it names "
        "into a playtune song image.",
        kName};
    std::string toml, output, depfile;
    bool quiet = false;
    app.add_option("SONG.toml", toml, "Song file; its midi = \"...\" is read relative to it")->required();
    app.add_option("-o,--output", output, "Image to write")->default_str("SONG.img beside SONG.toml");
    app.add_option("--depfile", depfile, "Also write a make-style dependency file listing the files read")
        ->default_str("none");
    app.add_flag("-q,--quiet", quiet, "Do not print warnings")->default_str("off");
    // A code of 0 or more ends the tool here: 0 after --help, 2 after a bad command line.
    if (int code = playtune::parseCommandLine(app, argc, argv, kName); code >= 0) return code;
    // The default output keeps the song file's path with its extension replaced, so songs/x.toml
    // gives songs/x.img.
    if (output.empty()) output = std::filesystem::path(toml).replace_extension(".img").string();

    playtune::CompileResult r = playtune::compileSongFile(toml);
    // Quiet hides warnings only; errors below are still printed.
    if (!quiet)
        for (const std::string& w : r.diag.warnings) std::fprintf(stderr, "%s: warning: %s\n", kName, w.c_str());
    for (const std::string& e : r.diag.errors) std::fprintf(stderr, "%s: %s\n", kName, e.c_str());
    // Any error ends the tool with exit 2 before anything is written.
    if (!r.ok()) return 2;

    // The image and the optional dependency file go out in one writeFilesAtomic call. A failure
    // there is a runtime failure with exit 1, not bad input.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{output, r.image}};
    if (!depfile.empty()) {
        const std::string dep = depLine(output, r.inputs);
        files.push_back({depfile, std::vector<uint8_t>(dep.begin(), dep.end())});
    }
    std::string err;
    if (!playtune::writeFilesAtomic(files, err)) {
        std::fprintf(stderr, "%s: %s\n", kName, err.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) { return playtune::runTool(kName, run, argc, argv); }
