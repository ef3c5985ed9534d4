#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/key_reader.h"

namespace playtune {

namespace {

enum class Input { waiting, quiet, interrupted, gone };

Input pollInput(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR || errno == EAGAIN ? Input::interrupted : Input::gone;
    if (r == 0) return Input::quiet;
    if (p.revents & POLLNVAL) return Input::gone;  // no such descriptor
    return Input::waiting;                         // data, end of input or an error: the read tells which
}

bool retryLater(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

bool keyReaderEscape(KeyReader& k) {
    if (!k.open) return false;
    ssize_t (*const readBytes)(int, void*, size_t) = k.readBytes ? k.readBytes : ::read;
    unsigned char bytes[kKeyReadBudget];
    size_t taken = 0;
    while (taken < kKeyReadBudget) {
        // After an ESC, wait briefly for the rest of a key's sequence.
        switch (pollInput(k.fd, escPending(k.scanner) ? kSequenceGapMs : 0)) {
            case Input::quiet: return escIdle(k.scanner);
            case Input::interrupted: return false;  // a pending ESC is decided at the next poll
            case Input::gone: k.open = false; return escIdle(k.scanner);
            case Input::waiting: break;
        }
        const ssize_t n = readBytes(k.fd, bytes, kKeyReadBudget - taken);
        if (n < 0 && retryLater(errno)) return false;
        if (n <= 0) {
            k.open = false;  // end of input, or it failed for good: only a signal can stop us now
            return escIdle(k.scanner);
        }
        taken += size_t(n);
        for (ssize_t i = 0; i < n; ++i) {
            if (!k.terminal) {
                if (bytes[i] == kEscape) return true;
            } else if (escFeed(k.scanner, bytes[i])) {
                return true;
            }
        }
    }
    return false;  // the budget is spent: the rest waits for the next poll
}

}  // namespace playtune
