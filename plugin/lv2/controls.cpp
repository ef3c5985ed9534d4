#include "plugin/lv2/controls.h"

#include <array>
#include <cctype>
#include <string>

namespace playtune {

namespace {

// "chanDelayLfoRate" -> "Chan delay lfo rate": readable in a generic host UI.
const char* readableName(const char* symbol) {
    static std::array<std::string, kControlCount> names;
    static int used = 0;
    std::string s;
    for (const char* c = symbol; *c; ++c) {
        if (std::isupper(static_cast<unsigned char>(*c))) {
            s += ' ';
            s += char(std::tolower(static_cast<unsigned char>(*c)));
        } else {
            s += *c;
        }
    }
    s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    names[size_t(used)] = s;
    return names[size_t(used++)].c_str();
}

ControlInfo paramControl(ControlKind kind, int index, const Param& p) {
    return {kind, index, p.c_str(), readableName(p.c_str()), 0, p.maximum(), p.initial, p.param->modes};
}

std::array<ControlInfo, kControlCount> buildTable() {
    std::array<ControlInfo, kControlCount> t{};
    int k = 0;
    t[size_t(k++)] = {ControlKind::kProgram, 0, "program", "Edited program", 0, 127, 0, {}};
    for (const Param& p : kGlobalParams) t[size_t(k++)] = paramControl(ControlKind::kGlobal, p.index, p);
    for (const Param& p : kPatchParams) t[size_t(k++)] = paramControl(ControlKind::kPatch, p.patchByte(), p);
    t[size_t(k++)] = {ControlKind::kPolyphony, kPolyphony.byte,    kPolyphony.name,    readableName(kPolyphony.name),
                      kPolyphony.minimum,      kPolyphony.maximum, kPolyphony.initial, {}};
    return t;
}

}  // namespace

const ControlInfo& controlInfo(int control) {
    static const std::array<ControlInfo, kControlCount> table = buildTable();
    return table[size_t(control)];
}

}  // namespace playtune
