// Whole-file reads and all-or-nothing writes for the song tools (see
// OutputFile: regular files appear whole, devices and FIFOs are written directly).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace playtune {

bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes every file first and commits them only when every write succeeded.
// On failure error holds one line and no temporary file is left.
bool writeFilesAtomic(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files, std::string& error);

}  // namespace playtune
