#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/console.h"
#include "app/front_end.h"

namespace playtune {

namespace {

constexpr int kSequenceGapMs = 30;  // bytes of one key arrive well within this

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t terminalChanged = 0;
bool stdinIsTerminal = false;
bool stdinOpen = true;
termios savedTerminal{};
termios keyTerminal{};
EscapeScanner scanner;

void restoreTerminal() {
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void onStop(int) { stopRequested = 1; }

// A fatal signal still gives the terminal back before the default action.
void onFatal(int sig) {
    restoreTerminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void onContinue(int);

// Ctrl-Z: hand the shell a normal terminal while stopped.
void onSuspend(int) {
    restoreTerminal();
    std::signal(SIGTSTP, SIG_DFL);
    std::raise(SIGTSTP);
}

void onContinue(int) {
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &keyTerminal);
    std::signal(SIGTSTP, onSuspend);
}

void handle(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

bool inputWaiting(int timeoutMs) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

void consoleStart() {
    handle(SIGPIPE, SIG_IGN);  // a closed standard output changes nothing
    handle(SIGINT, onStop);
    handle(SIGTERM, onStop);
    handle(SIGHUP, onStop);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) handle(sig, onFatal);
    std::atexit(restoreTerminal);

    stdinIsTerminal = isatty(STDIN_FILENO) == 1;
    if (stdinIsTerminal && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        keyTerminal = savedTerminal;
        keyTerminal.c_lflag &= tcflag_t(~(ICANON | ECHO));  // ISIG stays: Ctrl-C still works
        keyTerminal.c_cc[VMIN] = 1;
        keyTerminal.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &keyTerminal) == 0) {
            terminalChanged = 1;
            handle(SIGTSTP, onSuspend);
            handle(SIGCONT, onContinue);
        }
    }
}

void consoleRestore() {
    restoreTerminal();
    terminalChanged = 0;
}

void writeText(const char* text) {
    const ssize_t ignored = write(STDOUT_FILENO, text, std::strlen(text));
    (void)ignored;
}

bool consoleEscape() {
    if (!stdinOpen) return false;
    unsigned char bytes[64];
    for (;;) {
        // After an ESC, wait briefly for the rest of a key's sequence.
        if (!inputWaiting(escPending(scanner) ? kSequenceGapMs : 0)) return escIdle(scanner);
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof(bytes));
        if (n <= 0) {
            stdinOpen = false;  // end of input: only a signal can stop us now
            return escIdle(scanner);
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (!stdinIsTerminal) {
                if (bytes[i] == kEscape) return true;
            } else if (escFeed(scanner, bytes[i])) {
                return true;
            }
        }
    }
}

bool consoleStopRequested() { return stopRequested != 0; }

void consoleSleepMs(int ms) {
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);  // a signal may cut it short; the loop tests at once
}

void* consoleWindow() { return nullptr; }

[[noreturn]] void consoleExit(int code) { std::_Exit(code); }

}  // namespace playtune
