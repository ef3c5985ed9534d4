#include "plugin/lv2/bank.h"

#include <sys/stat.h>

#include "plugin/lv2/speech_chase.h"
#include "synth/engine/engine.h"
#include "player/song_trace.h"
#include "songformat/file_io.h"
#include "songformat/song_compiler.h"

namespace playtune {

uint8_t* bankGlobals(Bank& bank) { return bank.image.data() + (bank.layout.globals - bank.image.data()); }

uint8_t* bankPatch(Bank& bank, int program) {
    const SongLayout& L = bank.layout;
    if (program < 0) return nullptr;
    const uint8_t* patch = findPatch(L.patchMap, L.patchMapSize, uint32_t(program));
    const uint8_t* begin = bank.image.data();
    // A program without a patch of its own gets the engine's shared silent one.
    if (patch < begin || patch >= begin + bank.image.size()) return nullptr;
    return bank.image.data() + (patch - begin);
}

void applyEdits(Bank& bank, const BankEdits& edits) {
    uint8_t* globals = bankGlobals(bank);
    for (int g = 0; g < kGlobalBytes && g < int(bank.layout.globalsSize); ++g) {
        const int v = edits.global[size_t(g)].load(std::memory_order_relaxed);
        if (v >= 0) globals[g] = uint8_t(v);
    }
    for (int p = 0; p < kBankPrograms; ++p) {
        uint8_t* patch = bankPatch(bank, p);
        if (!patch) continue;
        for (int i = 0; i < kPatchBytes; ++i) {
            const int v = edits.patch[size_t(p)][size_t(i)].load(std::memory_order_relaxed);
            if (v >= 0) patch[i] = uint8_t(v);
        }
    }
}

timespec fileModified(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return st.st_mtim;
}

std::unique_ptr<Bank> loadBank(const std::string& path, std::string& error) {
    // Read the time first: a save during the compile then shows as a change.
    const timespec modified = fileModified(path);
    std::vector<uint8_t> text;
    if (!readFileBytes(path, text, error)) return nullptr;
    std::unique_ptr<Bank> bank = loadBankText(path, std::string(text.begin(), text.end()), error);
    if (bank) bank->modified = modified;
    return bank;
}

namespace {

// The song's program changes, controllers and bends at their frames, read
// off the scheduler's event streams. A bank whose song does not compile (no
// MIDI file beside it, say) has none: it plays as a bank alone. songEnd:
// the frame of the song's last tick.
std::vector<ChaseEvent> chaseEvents(const std::string& path, const std::string& text, uint64_t& songEnd) {
    std::vector<ChaseEvent> out;
    songEnd = 0;
    CompileResult song = compileSong({path, text, readFileBytes});
    std::string check;
    if (!song.ok() || !checkSongImage(song.image.data(), song.image.size(), check)) return out;
    songEnd = traceSong(song.image.data(), [&](const PlayerState& p, uint64_t frame) {
        forEachMessage(p, [&](uint8_t status, uint8_t d1, uint8_t d2) {
            const uint8_t kind = status >> 4;
            const bool singersNote = (kind == 0x8 || kind == 0x9) && (status & 0x0F) == kSingingChannel;
            if (kind == 0xC || kind == 0xB || kind == 0xE || singersNote) out.push_back({frame, status, d1, d2});
        });
    });
    return out;
}

}  // namespace

std::unique_ptr<Bank> loadBankText(const std::string& path, const std::string& text, std::string& error) {
    CompileResult r = compileBank({path, text, readFileBytes});
    if (!r.ok()) {
        error = r.diag.errors.front();
        return nullptr;
    }
    auto bank = std::make_unique<Bank>();
    bank->path = path;
    bank->text = text;
    bank->image = std::move(r.image);
    uint64_t songEnd = 0;
    bank->chase = chaseEvents(path, text, songEnd);
    std::string check;
    if (!checkSongImage(bank->image.data(), bank->image.size(), check) ||
        !parseSongImage(bank->image.data(), bank->layout)) {
        error = path + ": " + check;
        return nullptr;
    }
    makeSpeechCheckpoints(*bank, songEnd);
    return bank;
}

}  // namespace playtune
