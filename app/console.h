// The console as the front end needs it; one implementation per platform.
#pragma once

namespace playtune {

// Takes standard output, puts a terminal on standard input into key-at-a-time
// mode without echo (signals stay on) and routes Ctrl-C and termination to
// consoleStopRequested. Everything is undone by consoleRestore, which every
// way out of the program runs.
void consoleStart();
void consoleRestore();
// One write of the text's bytes up to its terminating zero; the result is ignored.
void writeText(const char* text);
// True once the Escape key came in: a lone ESC from a terminal, or any ESC
// byte from standard input that is not a terminal.
bool consoleEscape();
// True once Ctrl-C, SIGTERM or a hang-up asked the program to stop.
bool consoleStopRequested();
void consoleSleepMs(int ms);
// The handle of the window that has the focus, for the sound device; null
// where there is no such thing.
void* consoleWindow();
// Ends the process at once with code; nothing else runs (no static
// destructors), so a fill thread that outlived the close meets no freed records.
[[noreturn]] void consoleExit(int code);

}  // namespace playtune
