/*
 * Builds, on first use, the table of host controls: the program selector, one entry per global
 * parameter, one per patch parameter, then the polyphony. Each entry's readable name and URI are
 * built once and kept in a static store, so the table's string pointers stay valid for the
 * program's life. controlInfo looks entries up by their index in that order.
 */
#include "plugin/lv2/controls.h"

#include <array>
#include <cctype>
#include <string>

#include "plugin/lv2/uris.h"

namespace playtune {

namespace {

// Names made once, when the table is built; the table points into them.
struct Names {
    std::array<std::string, kControlCount> readable, uri;
    int used = 0;
};

// A function-local static, so the strings exist before buildTable first fills them and are never
// destroyed while the table points into them.
Names& names() {
    static Names n;
    return n;
}

// "chanDelayLfoRate" -> "Chan delay lfo rate": readable in a generic host UI.
std::string readableName(const char* symbol) {
    std::string s;
    for (const char* c = symbol; *c; ++c) {
        // Each capital letter becomes a space followed by its lower-case form; the first character
        // is then capitalised.
        if (std::isupper(static_cast<unsigned char>(*c))) {
            s += ' ';
            s += char(std::tolower(static_cast<unsigned char>(*c)));
        } else {
            s += *c;
        }
    }
    s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

ControlInfo control(ControlKind kind, int index, const char* symbol, const char* comment, int minimum, int maximum,
                    int initial, std::span<const ModeName> points, const char* name = nullptr) {
    Names& n = names();
    // Each call takes the next slot, so calls must not outnumber kControlCount; buildTable makes
    // exactly that many.
    const auto k = size_t(n.used++);
    n.readable[k] = name ? name : readableName(symbol);
    n.uri[k] = std::string(PLAYTUNE_LV2_PARAM_PREFIX) + symbol;
    // The name and URI fields point into the static store, not into temporaries, which keeps them
    // valid after this returns.
    return {kind, index, symbol, n.readable[k].c_str(), n.uri[k].c_str(), comment, minimum, maximum, initial, points};
}

ControlInfo paramControl(ControlKind kind, int index, const Param& p) {
    return control(kind, index, p.c_str(), p.param->meaning, 0, p.maximum(), p.initial, p.param->modes);
}

std::array<ControlInfo, kControlCount> buildTable() {
    std::array<ControlInfo, kControlCount> t{};
    // The order matches kControlCount: the program at index 0, then globals, patch parameters, and
    // polyphony last.
    int k = kProgramControl;
    t[size_t(k++)] =
        control(ControlKind::kProgram, 0, "program", "The program whose parameters the controls show and edit.", 0, 127,
                0, {}, "Edited program");
    for (const Param& p : kGlobalParams) t[size_t(k++)] = paramControl(ControlKind::kGlobal, p.index, p);
    for (const Param& p : kPatchParams) t[size_t(k++)] = paramControl(ControlKind::kPatch, p.patchByte(), p);
    t[size_t(k++)] = control(ControlKind::kPolyphony, kPolyphony.byte, kPolyphony.name, kPolyphony.meaning,
                             kPolyphony.minimum, kPolyphony.maximum, kPolyphony.initial, {});
    return t;
}

const std::array<ControlInfo, kControlCount>& table() {
    // Built on the first call only; C++ initialises this static once, even when threads call it
    // together.
    static const std::array<ControlInfo, kControlCount> t = buildTable();
    return t;
}

}  // namespace

const ControlInfo& controlInfo(int control) { return table()[size_t(control)]; }

}  // namespace playtune
