// Golden renders: raw little-endian float32 files under tests/golden/,
// compared bit for bit. Set PLAYTUNE_UPDATE_GOLDEN=1 to rewrite them; look
// at a rewritten file (level, pitch, spectrum) before committing it.
#pragma once
#include <string>
#include <vector>

namespace playtune::test {

// Compares samples with tests/golden/<name>.f32 bit for bit (adds a gtest
// failure naming the first differing sample), or rewrites the file when
// PLAYTUNE_UPDATE_GOLDEN is set.
void expectGolden(const std::string& name, const std::vector<float>& samples);

std::vector<float> readF32(const std::string& path);
void writeF32(const std::string& path, const std::vector<float>& samples);

}  // namespace playtune::test
