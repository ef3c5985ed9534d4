#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>

#include "app/packed_song.h"

namespace playtune {

namespace {

// The longest path Windows can name a file by, in UTF-16 units.
constexpr DWORD kMaxPathUnits = 32768;
// At most this much per read: ReadFile takes a 32-bit count.
constexpr DWORD kReadChunkBytes = DWORD(1) << 20;

// The full path of the running program's file, as the system loaded it:
// whatever it is called, wherever it was started from. Empty on failure.
std::wstring ownPath() {
    std::wstring path(kMaxPathUnits, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), kMaxPathUnits);
    if (n == 0 || n >= kMaxPathUnits) return {};
    path.resize(n);
    return path;
}

// "step failed (error 0x0000007B)" for the system's last error, as the
// sound device layer says it, written digit by digit: the C runtime's
// printf would add its formatting code to a program with a size limit.
std::string systemFailure(const char* step) {
    const DWORD code = GetLastError();
    std::string text = std::string(step) + " failed (error 0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += "0123456789ABCDEF"[(code >> shift) & 0xF];
    return text + ")";
}

// UTF-16 to UTF-8 through the system's converter; empty when it refuses.
std::string toUtf8(const wchar_t* text, int units) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), bytes, nullptr, nullptr);
    return out;
}

// The players' names carry no ".exe"; Windows matches it in any case.
constexpr wchar_t kExeSuffix[] = L".exe";
constexpr size_t kExeSuffixUnits = sizeof kExeSuffix / sizeof kExeSuffix[0] - 1;

bool hasExeSuffix(const std::wstring& name) {
    if (name.size() <= kExeSuffixUnits) return false;
    for (size_t i = 0; i < kExeSuffixUnits; ++i) {
        wchar_t c = name[name.size() - kExeSuffixUnits + i];
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
        if (c != kExeSuffix[i]) return false;
    }
    return true;
}

}  // namespace

// The module's own file name, not argv[0]: on Windows the command line is
// whatever the starting program wrote there, and the file's name is the
// one its user gave. ".exe" goes, as the players are named without it.
std::string ownProgramName(int, char**) {
    const std::wstring path = ownPath();
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (hasExeSuffix(name)) name.resize(name.size() - kExeSuffixUnits);
    return toUtf8(name.c_str(), int(name.size()));
}

bool readOwnProgramFile(std::vector<uint8_t>& bytes, std::string& error) {
    const std::wstring path = ownPath();
    if (path.empty()) {
        error = "cannot find its own program file: " + systemFailure("GetModuleFileNameW");
        return false;
    }
    // Others may read, replace or delete the file meanwhile, as they may
    // while Windows runs it.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open its own program file: " + systemFailure("CreateFileW");
        return false;
    }
    std::string why;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) why = systemFailure("GetFileSizeEx");
    else if (size.QuadPart <= 0 || uint64_t(size.QuadPart) > kMaxPackedProgramBytes) why = "its size is out of range";
    else bytes.resize(size_t(size.QuadPart));
    for (size_t done = 0; why.empty() && done < bytes.size();) {
        const DWORD want = bytes.size() - done < kReadChunkBytes ? DWORD(bytes.size() - done) : kReadChunkBytes;
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + done, want, &got, nullptr)) why = systemFailure("ReadFile");
        else if (got == 0) why = "it ended early";
        else done += got;
    }
    CloseHandle(file);
    if (!why.empty()) error = "cannot read its own program file: " + why;
    return why.empty();
}

}  // namespace playtune
