/*
 * Reads whole files into byte vectors and writes groups of files through temporary names, with
 * each failure reported as one line in error that carries the errno reason. writeFilesAtomic
 * writes every file in full first, and only then renames the temporaries onto their targets in
 * list order.
 */
#include "tools/songfile/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace playtune {

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only badbit counts as a failure, because reaching the end of the file is how the copy stops.
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool writeFilesAtomic(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files, std::string& error) {
    std::vector<std::string> temps;
    auto cleanup = [&] {
        for (const std::string& t : temps) std::remove(t.c_str());
    };
    for (const auto& [path, bytes] : files) {
        // Same folder as the target, so that the rename stays on one file system.
        const std::string temp = path + ".tmp" + std::to_string(::getpid());
        std::FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            cleanup();
            return false;
        }
        // Pushed only after a successful open, so temps[i] pairs with files[i], which the rename
        // loop relies on.
        temps.push_back(temp);
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose is checked too, since buffered bytes can still fail to reach the file when it is
        // closed.
        if (std::fclose(f) != 0 || !written) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            cleanup();
            return false;
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (std::rename(temps[i].c_str(), files[i].first.c_str()) != 0) {
            error = "cannot rename " + temps[i] + " to " + files[i].first + ": " + std::strerror(errno);
            // Targets before i are already renamed into place, so only the temporaries from i on
            // remain to delete.
            for (size_t k = i; k < temps.size(); ++k) std::remove(temps[k].c_str());
            return false;
        }
    }
    return true;
}

}  // namespace playtune
