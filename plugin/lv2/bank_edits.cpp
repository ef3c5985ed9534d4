// The edit table's text form, kept in the plugin's saved state.
#include <sstream>
#include <vector>

#include "plugin/lv2/bank.h"

namespace playtune {

namespace {

// Index kPolyphonyByte names the polyphony; every other index names the patch parameter at that
// position, so text() spells each patch byte the way the song file does.
const char* patchByteName(int i) { return i == kPolyphonyByte ? kPolyphony.name : kPatchParams[size_t(i)].c_str(); }

// The reverse of patchByteName; a negative result means an unknown name, which makes parse reject
// the line.
int findPatchByte(const std::string& name) { return name == kPolyphony.name ? kPolyphonyByte : findPatchParam(name); }

}  // namespace

void BankEdits::clear() {
    for (auto& g : global) g.store(-1, std::memory_order_relaxed);
    for (auto& p : patch)
        for (auto& b : p) b.store(-1, std::memory_order_relaxed);
}

// Writes only entries at 0 or above, one line each: globals first, then programs 0 to 127, each in
// byte order. A table holding only -1 gives an empty string.
std::string BankEdits::text() const {
    std::ostringstream o;
    for (int g = 0; g < kGlobalBytes; ++g) {
        const int v = global[size_t(g)].load(std::memory_order_relaxed);
        if (v >= 0) o << "global " << kGlobalParams[size_t(g)].c_str() << ' ' << v << '\n';
    }
    for (int p = 0; p < kBankPrograms; ++p)
        for (int i = 0; i < kPatchBytes; ++i) {
            const int v = patch[size_t(p)][size_t(i)].load(std::memory_order_relaxed);
            if (v >= 0) o << "program " << p << ' ' << patchByteName(i) << ' ' << v << '\n';
        }
    return o.str();
}

bool BankEdits::parse(const std::string& text) {
    struct Edit {
        int program, index, value;  // program -1: a global
    };
    std::vector<Edit> edits;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string kind, name;
        int program = -1, value = -1;
        // A line with no word at all, such as a blank one, is skipped rather than rejected.
        if (!(l >> kind)) continue;
        if (kind == "global") {
            l >> name >> value;
            const int g = findGlobalParam(name);
            // The stream fails when the name or value is missing or the value is not a number; any
            // value outside 0..127 fails the whole parse.
            if (!l || g < 0 || value < 0 || value > 127) return false;
            edits.push_back({-1, g, value});
        } else if (kind == "program") {
            l >> program >> name >> value;
            const int i = findPatchByte(name);
            // Program must lie in 0..127 and the value in 0..127; for example "program 5 NAME 200"
            // returns false and leaves the table as it was.
            if (!l || i < 0 || program < 0 || program >= kBankPrograms || value < 0 || value > 127) return false;
            edits.push_back({program, i, value});
        } else {
            return false;
        }
    }
    // Edits are only stored once every line has been accepted, so a bad line changes nothing. A
    // good text replaces all earlier edits, because clear resets every entry it does not name to
    // -1.
    clear();
    for (const Edit& e : edits) {
        if (e.program < 0) global[size_t(e.index)].store(int16_t(e.value), std::memory_order_relaxed);
        else patch[size_t(e.program)][size_t(e.index)].store(int16_t(e.value), std::memory_order_relaxed);
    }
    return true;
}

}  // namespace playtune
