// Where every tool's output goes. A regular file (or a name that does not
// exist yet) is written under a temporary name in its own folder and renamed
// into place by commit, so it appears whole or not at all. Anything else (a
// device, a FIFO, a socket, standard output for "-") is written directly:
// replacing it with a regular file would break whatever it is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace playtune {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // anything not committed is discarded

    // Opens path for writing ("-" is standard output). A writer that must
    // seek (a container header written last) asks for needSeek: a direct
    // destination then gets a private spool file that commit copies over.
    bool open(const std::string& path, bool needSeek, std::string& error);
    // The descriptor to write to (the temporary, the spool or the destination).
    int fd() const { return fd_; }
    bool write(const void* data, size_t size, std::string& error);
    // Finishes the file: renames the temporary into place, or copies the
    // spool and closes the destination. On failure nothing new is left.
    bool commit(std::string& error);
    // Drops the temporary or the spool (a direct destination keeps what it got).
    void discard();

private:
    bool fail(const std::string& what, std::string& error) const;

    std::string path_;     // as the user gave it, for messages
    std::string target_;   // the name a temporary is renamed to
    std::string temp_;     // the temporary's name, empty when writing directly
    int fd_ = -1;          // where the writer writes
    int destFd_ = -1;      // the direct destination when a spool sits in front of it
    bool ownsFd_ = false;  // false for standard output
};

// Writes bytes to path through an OutputFile.
bool writeOutputFile(const std::string& path, const void* data, size_t size, std::string& error);

}  // namespace playtune
