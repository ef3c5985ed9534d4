// The Escape reader on real descriptors: endless input, input that fails now
// and then, input that ends, and the terminal's escape sequences.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/key_reader.h"

using namespace playtune;

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        closeWriter();
        close(fds[0]);
    }
    void put(const std::string& bytes) { ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void closeWriter() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// The next reads fail with these errors, one each, before the real read runs.
int failures[4];
int failureCount = 0;
int readCalls = 0;
ssize_t failingRead(int fd, void* buffer, size_t bytes) {
    ++readCalls;
    if (failureCount > 0) {
        errno = failures[--failureCount];
        return -1;
    }
    return read(fd, buffer, bytes);
}

TEST(KeyReader, EndlessInputNeverHoldsThePoller) {
    // /dev/zero is always ready: each poll takes its budget and returns.
    KeyReader k;
    k.fd = open("/dev/zero", O_RDONLY);
    ASSERT_GE(k.fd, 0);
    readCalls = 0;
    k.readBytes = failingRead;
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(keyReaderEscape(k));
    EXPECT_TRUE(k.open);
    EXPECT_LE(readCalls, 100);  // one budget-sized read per poll
    close(k.fd);
}

TEST(KeyReader, ManyBytesAreTakenABudgetAtATime) {
    Pipe p;
    p.put(std::string(3 * kKeyReadBudget, 'x') + "\x1b");
    KeyReader k;
    k.fd = p.fds[0];
    EXPECT_FALSE(keyReaderEscape(k));
    EXPECT_FALSE(keyReaderEscape(k));
    EXPECT_FALSE(keyReaderEscape(k));
    EXPECT_TRUE(keyReaderEscape(k));  // the ESC behind three budgets' worth of bytes
}

// A read interrupted by a signal or finding nothing after all is tried
// again at the next poll; any other failure ends reading for good.
TEST(KeyReader, ReadFailures) {
    struct Case {
        int error;
        bool retried;
    };
    const Case cases[] = {{EINTR, true}, {EAGAIN, true},  {EWOULDBLOCK, true},
                          {EIO, false},  {EISDIR, false}, {EBADF, false}};
    for (const Case& c : cases) {
        Pipe p;
        p.put("\x1b");
        KeyReader k;
        k.fd = p.fds[0];
        k.readBytes = failingRead;
        failures[0] = c.error;
        failureCount = 1;
        EXPECT_FALSE(keyReaderEscape(k)) << c.error;
        EXPECT_EQ(k.open, c.retried) << c.error;
        readCalls = 0;
        EXPECT_EQ(keyReaderEscape(k), c.retried) << c.error;  // the same ESC, read at the next poll
        EXPECT_EQ(readCalls, c.retried ? 1 : 0) << c.error;
    }
}

TEST(KeyReader, EndOfInputOrNoInputStopsReading) {
    {
        Pipe p;
        p.closeWriter();
        KeyReader k;
        k.fd = p.fds[0];
        EXPECT_FALSE(keyReaderEscape(k));
        EXPECT_FALSE(k.open);
    }
    {
        KeyReader k;
        k.fd = 1000;  // not open
        EXPECT_FALSE(keyReaderEscape(k));
        EXPECT_FALSE(k.open);
    }
}

TEST(KeyReader, NonTerminalInputEndsOnAnyEscByte) {
    Pipe p;
    p.put("abc\x1b[Adef");
    KeyReader k;
    k.fd = p.fds[0];
    EXPECT_TRUE(keyReaderEscape(k));
}

TEST(KeyReader, TerminalTellsEscapeFromKeySequences) {
    struct Case {
        const char* bytes;
        bool escape;
    };
    const Case cases[] = {
        {"\x1b[A", false},     // arrow key
        {"\x1b[15~", false},   // function key
        {"\x1bOP", false},     // SS3 function key
        {"ab\x1b", true},      // lone ESC at the end
        {"\x1b\x1b[A", true},  // Escape, then an arrow key
    };
    for (const Case& c : cases) {
        Pipe p;
        p.put(c.bytes);
        KeyReader k;
        k.fd = p.fds[0];
        k.terminal = true;
        EXPECT_EQ(keyReaderEscape(k), c.escape) << c.bytes + 1;
    }
}

TEST(KeyReader, TerminalSequenceSplitAcrossPollsIsStillOneKey) {
    Pipe p;
    KeyReader k;
    k.fd = p.fds[0];
    k.terminal = true;
    p.put(std::string(kKeyReadBudget - 1, 'x') + "\x1b");  // ESC is the budget's last byte
    EXPECT_FALSE(keyReaderEscape(k));
    p.put("[B");
    EXPECT_FALSE(keyReaderEscape(k));  // the rest of an arrow key
    p.put("\x1b");
    EXPECT_TRUE(keyReaderEscape(k));
}

}  // namespace
