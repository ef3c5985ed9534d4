// The Escape key from a POSIX file descriptor (standard input), read so that
// no input can hold up the caller: endless input (a device such as
// /dev/zero, a huge file), input that fails now and then, input that ends.
#pragma once
#include <sys/types.h>

#include <cstddef>

#include "app/front_end.h"

namespace playtune {

// Bytes taken from the input per poll at most: the rest waits for the next
// poll, so the caller's loop keeps its pace whatever the input holds.
inline constexpr size_t kKeyReadBudget = 256;
// The bytes of one key arrive well within this.
inline constexpr int kSequenceGapMs = 30;

struct KeyReader {
    int fd = 0;
    bool terminal = false;  // a lone ESC is Escape; otherwise any ESC byte is
    bool open = true;       // false once the input ended or failed for good
    EscapeScanner scanner;
    // The read call; tests put a failing one here.
    ssize_t (*readBytes)(int fd, void* buffer, size_t bytes) = nullptr;
};

// Looks at what has come in since the previous poll without waiting for
// more (beyond kSequenceGapMs after an ESC) and takes at most
// kKeyReadBudget bytes. True once the Escape key came in. A read
// interrupted by a signal or finding nothing after all (EINTR, EAGAIN) is
// tried again at the next poll; end of input or any other failure ends
// reading for good.
bool keyReaderEscape(KeyReader& k);

}  // namespace playtune
