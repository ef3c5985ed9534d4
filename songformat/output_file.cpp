/*
 * Output goes through OutputFile in the order open, write (or direct writes to fd()), commit; the
 * destructor discards anything not committed. open picks one of three routes: a hidden temporary
 * beside a regular or missing file, which commit renames over the target; the destination's own
 * descriptor for anything else; or, when the caller must seek on such a direct destination, an
 * unnamed spool whose bytes commit copies across. writeOutputFile runs the whole sequence for one
 * buffer.
 */
#include "songformat/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace playtune {

namespace {

// A write may take fewer bytes than asked, so the loop advances by what was taken and retries
// after EINTR; any other error stops it with errno left for the caller's message.
bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

// A nameless scratch file for writers that seek on a destination that cannot.
int openSpool() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/playtune-spool.XXXXXX";
    const int fd = ::mkstemp(name.data());
    // Unlinking at once leaves only the descriptor, so the spool vanishes when closed, even if the
    // process stops before commit.
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

// The mode a newly created file gets from open(..., 0666).
mode_t newFileMode() {
    // umask can only be read by setting it, so the old mask goes straight back; a mask of 022
    // gives 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(const std::string& what, std::string& error) const {
    error = what + " " + path_ + ": " + std::strerror(errno);
    return false;
}

bool OutputFile::open(const std::string& path, bool needSeek, std::string& error) {
    discard();
    path_ = path;
    target_ = path;
    int direct = -1;
    if (path == "-") {
        direct = STDOUT_FILENO;
        ownsFd_ = false;
    } else {
        // A symbolic link stays a link: the file it names is the one replaced.
        char resolved[PATH_MAX];
        // realpath fails for a name that does not exist yet, and target_ then stays the name as
        // given.
        if (::realpath(path.c_str(), resolved)) target_ = resolved;
        struct stat st {};
        const bool exists = ::stat(target_.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            direct = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (direct < 0) return fail("cannot open", error);
            ownsFd_ = true;
        } else {
            const size_t slash = target_.rfind('/');
            const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
            const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
            // The temporary lies in the target's own folder so that rename stays within one file
            // system: "out/song.bin" gives "out/.song.bin.XXXXXX".
            temp_ = dir + "." + base + ".XXXXXX";
            fd_ = ::mkstemp(temp_.data());
            if (fd_ < 0) {
                temp_.clear();
                return fail("cannot write", error);
            }
            // The file replaced keeps its permissions; a new one gets the usual ones.
            ::fchmod(fd_, exists ? (st.st_mode & 07777) : newFileMode());
            ownsFd_ = true;
            return true;
        }
    }
    if (!needSeek) {
        fd_ = direct;
        return true;
    }
    // fd_ becomes the spool while destFd_ keeps the real destination until commit or discard.
    destFd_ = direct;
    fd_ = openSpool();
    if (fd_ < 0) {
        // discard closes descriptors and may change errno; saving it keeps the message about the
        // spool.
        const int saved = errno;
        discard();
        errno = saved;
        error = std::string("cannot create a scratch file for ") + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutputFile::write(const void* data, size_t size, std::string& error) {
    return writeAll(fd_, data, size) || fail("cannot write", error);
}

bool OutputFile::commit(std::string& error) {
    bool ok = true;
    if (destFd_ >= 0) {
        // The writer is done seeking: the spool goes to the destination in order.
        ok = ::lseek(fd_, 0, SEEK_SET) == 0;
        char buf[1 << 16];
        while (ok) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            ok = writeAll(destFd_, buf, size_t(n));
        }
        ::close(fd_);
        // After the copy fd_ is the destination itself, so the closing step below treats it like a
        // file written directly.
        fd_ = destFd_;
        destFd_ = -1;
    }
    if (!ok) {
        const int saved = errno;
        discard();
        errno = saved;
        return fail("cannot write", error);
    }
    if (ownsFd_) {
        ok = ::close(fd_) == 0;
        fd_ = -1;
        ownsFd_ = false;
    } else {
        fd_ = -1;  // standard output stays open for whoever writes next
    }
    if (!temp_.empty()) {
        // The rename happens only when every earlier step succeeded; otherwise the temporary is
        // removed, so no partial file stays beside the target.
        if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) ok = false;
        if (!ok) {
            const int saved = errno;
            ::unlink(temp_.c_str());
            errno = saved;
        }
        temp_.clear();
    }
    return ok || fail("cannot write", error);
}

void OutputFile::discard() {
    // The spool is closed first; bytes already written to a direct destination stay there.
    if (destFd_ >= 0) {
        ::close(fd_);  // the spool
        fd_ = destFd_;
        destFd_ = -1;
    }
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
    ownsFd_ = false;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool writeOutputFile(const std::string& path, const void* data, size_t size, std::string& error) {
    OutputFile out;
    return out.open(path, false, error) && out.write(data, size, error) && out.commit(error);
}

}  // namespace playtune
