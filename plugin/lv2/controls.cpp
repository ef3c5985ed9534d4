#include "plugin/lv2/controls.h"

#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "songformat/param_names.h"

namespace playtune {

namespace {

constexpr ScalePoint kOscModes[] = {{0, "off"}, {1, "triangle/saw"}, {2, "pulse"}, {3, "sine"}, {4, "noise"}, {5, "phase modulation"}};
constexpr ScalePoint kFilterModes[] = {{0, "bypass"}, {1, "low-pass"}, {2, "band-pass"}, {3, "high-pass"}, {4, "notch"}, {5, "peak"}};
constexpr ScalePoint kRoutings[] = {{0, "filter 1 only"}, {1, "filter 1 then filter 2"}, {2, "parallel"}};
constexpr ScalePoint kLfoShapes[] = {{0, "saw"}, {1, "triangle"}, {2, "square"}, {3, "sine"}, {4, "sample and hold"}};
constexpr ScalePoint kPolarities[] = {{0, "positive"}, {1, "negative"}, {2, "bipolar"}};
constexpr ScalePoint kDistModes[] = {{0, "off"}, {1, "overdrive"}, {2, "clip"}, {3, "bit crusher"}, {4, "decimator"}, {5, "low-pass"}, {6, "band-pass"}, {7, "high-pass"}, {8, "notch"}, {9, "peak"}};

struct Enumeration {
    std::string_view suffix;  // the parameter name ends with it
    const ScalePoint* points;
    int count;
};
template <size_t N>
constexpr Enumeration enumeration(std::string_view suffix, const ScalePoint (&p)[N]) {
    return {suffix, p, int(N)};
}
constexpr Enumeration kEnumerations[] = {
    enumeration("filterRouting", kRoutings),
    enumeration("DistMode", kDistModes),
    enumeration("distMode", kDistModes),
    enumeration("Shape", kLfoShapes),
    enumeration("Polarity", kPolarities),
};

const Enumeration* findEnumeration(std::string_view name) {
    static const Enumeration osc = enumeration("Mode", kOscModes), filter = enumeration("Mode", kFilterModes);
    if (name.size() == 8 && name.substr(0, 3) == "osc" && name.substr(4) == "Mode") return &osc;
    if (name.size() == 8 && name.substr(0, 3) == "flt" && name.substr(4) == "Mode") return &filter;
    for (const Enumeration& e : kEnumerations)
        if (name.size() >= e.suffix.size() && name.substr(name.size() - e.suffix.size()) == e.suffix) return &e;
    return nullptr;
}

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

std::array<ControlInfo, kControlCount> buildTable() {
    std::array<ControlInfo, kControlCount> t{};
    int k = 0;
    t[size_t(k++)] = {ControlKind::kProgram, 0, "program", "Edited program", 0, 127, 0, nullptr, 0};
    for (int g = 0; g < kGlobalParamCount; ++g) {
        const ParamInfo& p = kGlobalParams[g];
        const Enumeration* e = findEnumeration(p.name);
        t[size_t(k++)] = {ControlKind::kGlobal, g, p.name, readableName(p.name), 0,
                          e ? e->points[e->count - 1].value : 127, p.neutral, e ? e->points : nullptr, e ? e->count : 0};
    }
    for (int i = 0; i < kPatchParamCount; ++i) {
        const ParamInfo& p = kPatchParams[i];
        const Enumeration* e = findEnumeration(p.name);
        t[size_t(k++)] = {ControlKind::kPatch, i, p.name, readableName(p.name), 0,
                          e ? e->points[e->count - 1].value : 127, p.neutral, e ? e->points : nullptr, e ? e->count : 0};
    }
    t[size_t(k++)] = {ControlKind::kPolyphony, 0, "maxPolyphony", "Max polyphony", 1, 32, 8, nullptr, 0};
    return t;
}

}  // namespace

const ControlInfo& controlInfo(int control) {
    static const std::array<ControlInfo, kControlCount> table = buildTable();
    return table[size_t(control)];
}

}  // namespace playtune
