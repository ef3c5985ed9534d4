#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "app/console.h"
#include "app/front_end.h"
#include "app/key_reader.h"

namespace playtune {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t terminalChanged = 0;
termios savedTerminal{};
termios keyTerminal{};
KeyReader keys;

void restoreTerminal() {
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

void handle(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);  // no SA_RESTART: a blocked write or read returns to the loop
}

void onStop(int) { stopRequested = 1; }

// A signal whose default action ends the process still gives the terminal
// back first; the default action then runs as the sender meant it.
void onFatal(int sig) {
    restoreTerminal();
    handle(sig, SIG_DFL);
    std::raise(sig);  // blocked until this handler returns
}

// Every signal that ends the process by default and can be caught, apart
// from those that stop the program in order (onStop) and SIGPIPE (ignored).
void handleFatalSignals() {
    for (int sig : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGUSR1, SIGUSR2, SIGALRM, SIGSTKFLT,
                    SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS})
        handle(sig, onFatal);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig, onFatal);
}

// Ctrl-Z: hand the shell a normal terminal while stopped.
void onSuspend(int) {
    restoreTerminal();
    handle(SIGTSTP, SIG_DFL);
    std::raise(SIGTSTP);
}

void onContinue(int) {
    if (terminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &keyTerminal);
    handle(SIGTSTP, onSuspend);
}

}  // namespace

void consoleStart() {
    handle(SIGPIPE, SIG_IGN);  // a closed standard output changes nothing
    handle(SIGINT, onStop);
    handle(SIGTERM, onStop);
    handle(SIGHUP, onStop);
    handleFatalSignals();
    std::atexit(restoreTerminal);

    keys.fd = STDIN_FILENO;
    keys.terminal = isatty(STDIN_FILENO) == 1;
    if (keys.terminal && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        keyTerminal = savedTerminal;
        keyTerminal.c_lflag &= tcflag_t(~(ICANON | ECHO));  // ISIG stays: Ctrl-C still works
        keyTerminal.c_cc[VMIN] = 1;
        keyTerminal.c_cc[VTIME] = 0;
        // Marked first: a signal between the change and the mark would
        // otherwise leave the terminal changed.
        terminalChanged = 1;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &keyTerminal) == 0) {
            handle(SIGTSTP, onSuspend);
            handle(SIGCONT, onContinue);
        } else {
            terminalChanged = 0;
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

bool consoleEscape() { return keyReaderEscape(keys); }

bool consoleStopRequested() { return stopRequested != 0; }

void consoleSleepMs(int ms) {
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);  // a signal may cut it short; the loop tests at once
}

void* consoleWindow() { return nullptr; }

[[noreturn]] void consoleExit(int code) { std::_Exit(code); }

}  // namespace playtune
