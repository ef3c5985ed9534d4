// Whole-file reads and all-or-nothing writes for the song tools: a file is
// written under a temporary name in its own folder and renamed into place,
// so a failure never leaves a half-written output behind.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace playtune {

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes every file to a temporary name first; renames them all only when
// every write succeeded. On failure error holds one line and no temporary
// file is left.
bool writeFilesAtomic(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files, std::string& error);

}  // namespace playtune
