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
    none,            // no stub exists for the target yet
};

struct PackTarget {
    const char* name;      // as --target spells it
    const char* label;     // in messages
    const char* stubFile;  // the stub's file name
    const char* suffix;    // added to the output name
    StubFormat format;
    const char* buildCommand;  // how the stub is made
};

inline constexpr PackTarget kPackTargets[] = {
    {"linux", "Linux", "playtune-stub", "", StubFormat::linuxProgram,
     "cmake --preset release && cmake --build --preset release --target playtune-stub"},
    {"windows", "Windows", "playtune-stub.exe", ".exe", StubFormat::windowsConsole,
     "cmake --preset windows && cmake --build --preset windows"},
    {"web", "web", "playtune-stub.html", ".html", StubFormat::none, nullptr},
};

// The folders searched for stubs, in order: stubDir alone when given,
// otherwise the install's stub folder, then the build tree's app folder and
// the Windows preset's (build/windows/app beside build/release), all
// relative to the running tool's own file.
std::vector<std::string> stubFolders(const std::string& stubDir);

// Reads target's stub from the first folder that has it and checks it:
// a program of the target's format that carries no song yet. On failure error says what is wrong and where.
bool loadStub(const PackTarget& target, const std::vector<std::string>& folders, std::vector<uint8_t>& stub,
              std::string& error);

}  // namespace playtune
