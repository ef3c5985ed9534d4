// The players playtune-pack gives a song to: one stub per target, found
// beside the installed tools or in the build tree, checked before use.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace playtune {

struct PackTarget {
    const char* name;      // as --target spells it
    const char* label;     // in messages
    const char* stubFile;  // the stub's file name
    const char* suffix;    // added to the output name
    // How the stub is made, or nullptr while this target cannot be packed yet.
    const char* buildCommand;
};

inline constexpr PackTarget kPackTargets[] = {
    {"linux", "Linux", "playtune-stub", "",
     "cmake --preset release && cmake --build --preset release --target playtune-stub"},
    {"windows", "Windows", "playtune-stub.exe", ".exe", nullptr},
    {"web", "web", "playtune-stub.html", ".html", nullptr},
};

// The folders searched for stubs, in order: stubDir alone when given,
// otherwise the install's stub folder and the build tree's app folder,
// both relative to the running tool's own file.
std::vector<std::string> stubFolders(const std::string& stubDir);

// Reads target's stub from the first folder that has it and checks it:
// a program for the target (Linux: a 64-bit little-endian x86-64 ELF file)
// that carries no song yet. On failure error says what is wrong and where.
bool loadStub(const PackTarget& target, const std::vector<std::string>& folders, std::vector<uint8_t>& stub,
              std::string& error);

}  // namespace playtune
