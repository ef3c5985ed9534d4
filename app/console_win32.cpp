#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>

#include "app/console.h"

namespace playtune {

namespace {

HANDLE standardOutput = nullptr;

}  // namespace

void consoleStart() { standardOutput = GetStdHandle(STD_OUTPUT_HANDLE); }

// The console keeps no changed settings here.
void consoleRestore() {}

void writeText(const char* text) {
    DWORD written = 0;
    WriteFile(standardOutput, text, DWORD(std::strlen(text)), &written, nullptr);
}

// Down at this moment: bit 15 of the state. The pressed-since bit and the
// focus are not looked at.
bool consoleEscape() { return GetAsyncKeyState(VK_ESCAPE) < 0; }

// Ctrl-C and closing the window end the process the system's own way.
bool consoleStopRequested() { return false; }

void consoleSleepMs(int ms) { Sleep(DWORD(ms)); }

void* consoleWindow() {
    HWND window = GetForegroundWindow();
    // A console started without the focus has no foreground window of its
    // own; its console window still serves for the cooperative level.
    if (!window) window = GetConsoleWindow();
    return window;
}

[[noreturn]] void consoleExit(int code) { ExitProcess(UINT(code)); }

}  // namespace playtune
