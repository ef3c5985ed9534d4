// The players playtune-pack gives a song to: one stub per target, found
// beside the installed tools or in the build tree, checked before use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace playtune {

// What a stub's bytes must be for its target.
enum class StubFormat {
    linuxProgram,    // a 64-bit little-endian x86-64 ELF program
    windowsConsole,  // a PE32+ x86-64 console program
    webPage,         // a page template, with the engine's WebAssembly module beside it
};

struct PackTarget {
    const char* name;        // as --target spells it
    const char* label;       // in messages
    const char* stubFile;    // the stub's file name
    const char* engineFile;  // a file the stub needs beside it (the web's engine), or nullptr
    const char* suffix;      // added to the output name
    StubFormat format;
    const char* buildCommand;  // how the stub is made
};

inline constexpr PackTarget kPackTargets[] = {
    {"linux", "Linux", "playtune-stub", nullptr, "", StubFormat::linuxProgram,
     "cmake --preset release && cmake --build --preset release --target playtune-stub"},
    {"windows", "Windows", "playtune-stub.exe", nullptr, ".exe", StubFormat::windowsConsole,
     "cmake --preset windows && cmake --build --preset windows"},
    {"web", "web", "playtune-stub.html", "playtune-stub.wasm", ".html", StubFormat::webPage,
     "cmake --preset web && cmake --build --preset web"},
};

// The folders searched for stubs, in order: stubDir alone when given,
// otherwise the install's stub folders (lib/ for programs, share/ for the
// web's files), then the build tree's app folder and the Windows and web
// presets' (build/windows/app and build/web/web beside build/release), all
// relative to the running tool's own file.
std::vector<std::string> stubFolders(const std::string& stubDir);

// Reads target's stub from the first folder that has it and checks it:
// a program (or page template) of the target's format that carries no song
// yet; the web's engine is read from the same folder into engine. On
// failure error says what is wrong and where.
bool loadStub(const PackTarget& target, const std::vector<std::string>& folders, std::vector<uint8_t>& stub,
              std::vector<uint8_t>& engine, std::string& error);

}  // namespace playtune
