// playtune-pack SONG.toml|SONG.img [-o NAME]: makes the program that plays a
// song: a prebuilt player without a song (a stub) with the song image and
// its banner appended. No compiler is involved.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "player/payload.h"
#include "songformat/song_image.h"
#include "tools/common/command_line.h"
#include "songformat/output_file.h"
#include "tools/pack/stubs.h"
#include "tools/pack/web_page.h"
#include "songformat/file_io.h"
#include "songformat/song_compiler.h"
#include "songformat/song_info.h"

namespace {

using namespace playtune;

constexpr const char* kName = "playtune-pack";

void printError(const std::string& what) { std::fprintf(stderr, "%s: %s\n", kName, what.c_str()); }

// The song image from a song file (compiled, with its [info]) or an image
// file (checked); returns the exit code for a failure, or -1.
int loadSongImage(const std::string& path, std::vector<uint8_t>& image, SongInfo& info) {
    if (std::filesystem::path(path).extension() == ".toml") {
        CompileResult r = compileSongFile(path);
        for (const std::string& w : r.diag.warnings) printError("warning: " + w);
        for (const std::string& e : r.diag.errors) printError(e);
        if (!r.ok()) return 2;
        image = std::move(r.image);
        info = std::move(r.info);
        return -1;
    }
    std::string error;
    if (!readFileBytes(path, image, error)) {
        printError(error);
        return 2;
    }
    if (image.size() > kMaxPayloadImageBytes) error = "larger than a song image can be";
    else checkSongImage(image.data(), image.size(), error);
    if (!error.empty()) {
        printError(path + ": " + error);
        return 2;
    }
    return -1;
}

// Writes the parts as one new file, whole or not at all; a program is made
// executable by whoever may read it, as a linker leaves its output.
bool writeOutput(const std::string& path, const std::vector<const std::vector<uint8_t>*>& parts, bool executable,
                 std::string& error) {
    OutputFile out;
    if (!out.open(path, false, error)) return false;
    struct stat st {};
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (executable && ::fstat(out.fd(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(out.fd(), 0777 & ~mask);
    for (const std::vector<uint8_t>* part : parts)
        if (!out.write(part->data(), part->size(), error)) return false;
    return out.commit(error);
}

// The stub given the song: a program with the payload behind it, or the web
// page with the engine and payload inside. Each is read back as the player
// will read it before it is written.
bool packTarget(const PackTarget& target, const std::vector<uint8_t>& stub, const std::vector<uint8_t>& engine,
                const std::vector<uint8_t>& payload, const std::string& title, const std::string& path,
                std::string& error) {
    PayloadView view;
    if (target.format == StubFormat::webPage) {
        if (!readPayload(payload.data(), payload.size(), view, error)) {
            error.insert(0, "the packed song does not read back: ");
            return false;
        }
        const std::vector<uint8_t> page = makeWebPage(stub, engine, payload, title);
        if (!writeOutput(path, {&page}, false, error)) return false;
        const size_t songText = (payload.size() + 2) / 3 * 4;  // as base64
        std::printf("%s: web page, %zu bytes (player %zu, song and banner %zu)\n", path.c_str(), page.size(),
                    page.size() - songText, songText);
        return true;
    }
    std::vector<uint8_t> whole(stub);
    whole.insert(whole.end(), payload.begin(), payload.end());
    if (!readPayload(whole.data(), whole.size(), view, error)) {
        error.insert(0, "the packed song does not read back: ");
        return false;
    }
    if (!writeOutput(path, {&stub, &payload}, true, error)) return false;
    std::printf("%s: %s program, %zu bytes (player %zu, song and banner %zu)\n", path.c_str(), target.label,
                whole.size(), stub.size(), payload.size());
    return true;
}

int run(int argc, char** argv) {
    CLI::App app{
        "Makes the program that plays a song: a prebuilt player (a stub) given the song image and its "
        "banner. SONG is a song file (.toml, compiled as playtune-compile does, its [info] table giving "
        "the banner) or a song image.",
        kName};
    std::string song, output, stubDir;
    std::vector<std::string> targets;
    SongInfo given;
    app.add_option("SONG", song, "Song file (SONG.toml) or song image")->required();
    app.add_option("-o,--output", output, "Program to write; other targets add .exe and .html")
        ->default_str("SONG's name without its extension, in the current folder");
    app.add_option("--target", targets, "Targets, comma-separated: linux, windows, web")
        ->delimiter(',')
        ->check(CLI::IsMember({"linux", "windows", "web"}))
        ->default_str("all three");
    app.add_option("--stub-dir", stubDir, "Folder holding the stubs")
        ->default_str(
            "../lib/playtune/stubs and ../share/playtune/stubs beside the tool, then the build trees' "
            "stub folders (release, windows, web)");
    app.add_option("--title", given.title, "Song title in the banner")->default_str("[info] title, else SONG's name");
    app.add_option("--author", given.author, "Author line of the banner")->default_str("[info] author, else none");
    app.add_option("--web", given.web, "Web link line")->default_str("[info] web, else none");
    app.add_option("--song", given.song, "Song link line")->default_str("[info] song, else none");
    app.add_option("--source", given.source, "Source link line")->default_str("[info] source, else none");
    if (int code = parseCommandLine(app, argc, argv, kName); code >= 0) return code;

    for (const InfoKey& key : kInfoKeys) {
        const CLI::Option* option = app.get_option(std::string("--") + key.name);
        if (option->count() == 0) continue;
        if (const std::string problem = infoValueProblem(given.*key.field); !problem.empty()) {
            printError(std::string("--") + key.name + " " + problem);
            return 2;
        }
    }

    std::vector<uint8_t> image;
    SongInfo info;
    if (int code = loadSongImage(song, image, info); code >= 0) return code;
    const std::string stem = std::filesystem::path(song).stem().string();
    if (info.title.empty()) info.title = stem;
    for (const InfoKey& key : kInfoKeys)
        if (app.get_option(std::string("--") + key.name)->count() > 0) info.*key.field = given.*key.field;
    if (const std::string problem = infoValueProblem(info.title); !problem.empty()) {
        printError("the title taken from the file name " + problem + "; give one with --title");
        return 2;
    }
    if (output.empty()) output = stem;

    const std::vector<uint8_t> payload = writePayload(bannerTexts(info), image.data(), image.size());
    const bool chosen = !targets.empty();
    const std::vector<std::string> folders = stubFolders(stubDir);
    int written = 0, missed = 0;
    for (const PackTarget& target : kPackTargets) {
        if (chosen && std::find(targets.begin(), targets.end(), target.name) == targets.end()) continue;
        std::string error;
        std::vector<uint8_t> stub, engine;
        if (loadStub(target, folders, stub, engine, error) &&
            packTarget(target, stub, engine, payload, info.title, output + target.suffix, error)) {
            ++written;
            continue;
        }
        printError(std::string(target.name) + ": not written: " + error);
        ++missed;
    }
    // Targets named on the command line must all be written; of the default
    // set, what this installation can make is enough.
    return (written == 0 || (chosen && missed > 0)) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return playtune::runTool(kName, run, argc, argv); }
