/*
 * Reads and writes raw float32 files and compares a render with its golden file bit for bit. When
 * the update variable is set, it rewrites the file and skips the test instead.
 */
#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace playtune::test {

std::vector<float> readF32(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file gives an empty vector, which the empty-file assertion reports. Trailing bytes
    // short of a whole float are dropped.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

void writeF32(const std::string& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 4));
}

void expectGolden(const std::string& name, const std::vector<float>& samples) {
    const std::string path = std::string(PLAYTUNE_GOLDEN_DIR) + "/" + name + ".f32";
    const char* update = std::getenv("PLAYTUNE_UPDATE_GOLDEN");
    // Any non-empty value other than "0" rewrites; unset, empty or "0" compares.
    if (update && *update && std::strcmp(update, "0") != 0) {
        writeF32(path, samples);
        GTEST_SKIP() << "rewrote " << path;
    }
    std::vector<float> golden = readF32(path);
    ASSERT_FALSE(golden.empty()) << "missing golden render " << path;
    ASSERT_EQ(golden.size(), samples.size()) << path;
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t a, b;
        // Compares bit patterns, not values, so 0.0 and -0.0 count as different. Only the first
        // differing sample is reported.
        std::memcpy(&a, &samples[i], 4);
        std::memcpy(&b, &golden[i], 4);
        if (a != b) {
            ADD_FAILURE() << name << ": sample " << i << " is " << samples[i] << ", golden " << golden[i];
            return;
        }
    }
}

}  // namespace playtune::test
