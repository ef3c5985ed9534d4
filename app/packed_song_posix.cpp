#include "app/packed_song.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace playtune {

namespace {

// The kernel's name for the program file that is running: the file itself,
// whatever it was called, wherever it was started from, through any link.
constexpr const char* kOwnProgram = "/proc/self/exe";

}  // namespace

bool readOwnProgramFile(std::vector<uint8_t>& bytes, std::string& error) {
    const int fd = ::open(kOwnProgram, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open its own program file: ") + std::strerror(errno);
        return false;
    }
    const char* why = nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) why = std::strerror(errno);
    else if (st.st_size <= 0 || uint64_t(st.st_size) > kMaxPackedProgramBytes) why = "its size is out of range";
    else bytes.resize(size_t(st.st_size));
    for (size_t done = 0; !why && done < bytes.size();) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = std::strerror(errno);
        else if (n == 0) why = "it ended early";
        else done += size_t(n);
    }
    ::close(fd);
    if (why) error = std::string("cannot read its own program file: ") + why;
    return why == nullptr;
}

// The name it was run as: the kernel's link name would be the file a
// symlink points to, not the name the user gave.
std::string ownProgramName(int argc, char** argv) {
    if (argc < 1 || !argv[0]) return {};
    const char* slash = std::strrchr(argv[0], '/');
    return slash && slash[1] ? slash + 1 : argv[0];
}

}  // namespace playtune
