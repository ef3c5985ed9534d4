/*
 * Reads a whole file into a byte vector, or writes a set of files through OutputFile, opening and
 * writing every one before committing any; each failure leaves a one-line message in error.
 */
#include "songformat/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "songformat/output_file.h"

namespace playtune {

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // An empty file gives an empty vector and true.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool writeFilesAtomic(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files, std::string& error) {
    // Every file is written before any is committed, so a failed write leaves none of them.
    std::vector<std::unique_ptr<OutputFile>> outs;
    for (const auto& [path, bytes] : files) {
        outs.push_back(std::make_unique<OutputFile>());
        if (!outs.back()->open(path, false, error) || !outs.back()->write(bytes.data(), bytes.size(), error))
            return false;
    }
    // Commits run in the order the files were given and stop at the first one that fails.
    for (auto& out : outs)
        if (!out->commit(error)) return false;
    return true;
}

}  // namespace playtune
