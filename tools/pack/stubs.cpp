#include "tools/pack/stubs.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "player/payload.h"
#include "songformat/song_image.h"
#include "tools/pack/web_page.h"
#include "songformat/file_io.h"

#ifndef PLAYTUNE_STUB_INSTALL_DIR
#define PLAYTUNE_STUB_INSTALL_DIR "../lib/playtune/stubs"
#endif
#ifndef PLAYTUNE_WEB_STUB_INSTALL_DIR
#define PLAYTUNE_WEB_STUB_INSTALL_DIR "../share/playtune/stubs"
#endif

namespace playtune {

namespace {

// From the tool's folder to the stub folders: installed (bin/ beside lib/
// and share/), in the build tree (tools/pack/ beside app/), and the Windows
// and web presets' trees (build/windows/ and build/web/ beside the release
// preset's build/release/).
constexpr const char* kRelativeStubFolders[] = {PLAYTUNE_STUB_INSTALL_DIR, PLAYTUNE_WEB_STUB_INSTALL_DIR, "../../app",
                                                "../../../windows/app", "../../../web/web"};
// A stub is a few hundred kilobytes; anything far larger is not one.
constexpr size_t kMaxStubBytes = 64u << 20;

// ELF header fields that say what a program runs on.
constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kElfClass64 = 2, kElfLittleEndian = 1;
constexpr uint16_t kElfExecutable = 2, kElfSharedObject = 3, kElfMachineX86_64 = 62;
constexpr size_t kElfHeaderBytes = 64;

// PE header fields: the DOS header points to the PE signature, which the
// file header (machine) and the PE32+ optional header (subsystem) follow.
constexpr uint8_t kDosMagic[2] = {'M', 'Z'};
constexpr size_t kDosPeOffsetAt = 0x3C;
constexpr uint8_t kPeSignature[4] = {'P', 'E', 0, 0};
constexpr size_t kPeMachineAt = 4, kPeOptionalMagicAt = 24, kPeSubsystemAt = 24 + 68, kPeHeaderBytes = 24 + 112;
constexpr uint16_t kPeMachineAmd64 = 0x8664, kPeOptionalMagic64 = 0x20B, kPeSubsystemConsole = 3;

uint16_t readHalf(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool isLinuxProgram(const std::vector<uint8_t>& b) {
    if (b.size() < kElfHeaderBytes || std::memcmp(b.data(), kElfMagic, sizeof kElfMagic) != 0) return false;
    const uint16_t type = readHalf(&b[16]);
    return b[4] == kElfClass64 && b[5] == kElfLittleEndian && (type == kElfExecutable || type == kElfSharedObject) &&
           readHalf(&b[18]) == kElfMachineX86_64;
}

bool isWindowsConsoleProgram(const std::vector<uint8_t>& b) {
    if (b.size() < kDosPeOffsetAt + 4 || std::memcmp(b.data(), kDosMagic, sizeof kDosMagic) != 0) return false;
    const size_t pe = readWord(&b[kDosPeOffsetAt]);
    if (pe > b.size() || b.size() - pe < kPeHeaderBytes || std::memcmp(&b[pe], kPeSignature, sizeof kPeSignature) != 0)
        return false;
    return readHalf(&b[pe + kPeMachineAt]) == kPeMachineAmd64 &&
           readHalf(&b[pe + kPeOptionalMagicAt]) == kPeOptionalMagic64 &&
           readHalf(&b[pe + kPeSubsystemAt]) == kPeSubsystemConsole;
}

// Each format's check and what messages call a file that fails it.
struct FormatCheck {
    StubFormat format;
    bool (*matches)(const std::vector<uint8_t>&);
    const char* kind;
};

constexpr FormatCheck kFormatChecks[] = {
    {StubFormat::linuxProgram, isLinuxProgram, "a Linux x86-64 program"},
    {StubFormat::windowsConsole, isWindowsConsoleProgram, "a Windows x86-64 console program"},
};

// Reads a stub's file whole, refusing what is too large to be one.
bool readStubFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxStubBytes) {
        error = path + ": " + (ec ? ec.message() : "too large to be a stub");
        return false;
    }
    return readFileBytes(path, bytes, error);
}

// The web's stub is two files: the page template and, beside it, the engine.
bool checkWebStub(const PackTarget& target, const std::string& path, const std::vector<uint8_t>& page,
                  std::vector<uint8_t>& engine, std::string& error) {
    if (const char* problem = webTemplateProblem(page)) {
        error = path + ": " + problem;
        return false;
    }
    const std::filesystem::path enginePath = std::filesystem::path(path).parent_path() / target.engineFile;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(enginePath, ec)) {
        error = std::string("no web engine (") + target.engineFile + ") beside " + path +
                "; build it with: " + target.buildCommand;
        return false;
    }
    if (!readStubFile(enginePath.string(), engine, error)) return false;
    if (!isWasmModule(engine)) {
        error = enginePath.string() + ": not a WebAssembly module";
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> stubFolders(const std::string& stubDir) {
    if (!stubDir.empty()) return {stubDir};
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return {};
    std::vector<std::string> folders;
    for (const char* relative : kRelativeStubFolders)
        folders.push_back((self.parent_path() / relative).lexically_normal().string());
    return folders;
}

bool loadStub(const PackTarget& target, const std::vector<std::string>& folders, std::vector<uint8_t>& stub,
              std::vector<uint8_t>& engine, std::string& error) {
    std::string path;
    for (const std::string& folder : folders) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / target.stubFile;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            path = candidate.string();
            break;
        }
    }
    if (path.empty()) {
        std::string where;
        for (const std::string& folder : folders) where += (where.empty() ? "" : ", ") + folder;
        error = std::string("no ") + target.label + " stub (" + target.stubFile + ") in " +
                (where.empty() ? "any folder" : where) + "; build it with: " + target.buildCommand;
        return false;
    }
    if (!readStubFile(path, stub, error)) return false;
    if (target.format == StubFormat::webPage) return checkWebStub(target, path, stub, engine, error);
    for (const FormatCheck& check : kFormatChecks) {
        if (check.format == target.format && !check.matches(stub)) {
            error = path + ": not " + check.kind;
            return false;
        }
    }
    if (hasPayloadTrailer(stub.data(), stub.size())) {
        error = path + ": already carries a song (a packed program, not a stub)";
        return false;
    }
    return true;
}

}  // namespace playtune
