#include "plugin/lv2/bank.h"

#include <sys/stat.h>

#include "tools/songfile/song_compiler.h"

namespace playtune {

timespec fileModified(const std::string& path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return {};
    return st.st_mtim;
}

std::unique_ptr<Bank> loadBank(const std::string& path, std::string& error) {
    // Read the time first: a save during the compile then shows as a change.
    const timespec modified = fileModified(path);
    CompileResult r = compileBankFile(path);
    if (!r.ok()) {
        error = r.diag.errors.front();
        return nullptr;
    }
    auto bank = std::make_unique<Bank>();
    bank->path = path;
    bank->image = std::move(r.image);
    bank->modified = modified;
    std::string check;
    if (!checkSongImage(bank->image.data(), bank->image.size(), check) || !parseSongImage(bank->image.data(), bank->layout)) {
        error = path + ": " + check;
        return nullptr;
    }
    return bank;
}

}  // namespace playtune
