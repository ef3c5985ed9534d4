// Build-time generator of the bundle's plugin description: the template
// with a parameter description for every control of the instrument's
// control table in place of @PARAMETERS@, and their names in the plugin's
// list of writable parameters in place of @WRITABLE@.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "plugin/lv2/controls.h"

namespace {

// Wraps the string in double quotes for the Turtle output and puts a backslash before each quote
// and backslash; every other character, a newline included, is copied as it is.
std::string quoted(const char* s) {
    std::string out = "\"";
    for (const char* c = s; *c; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

// Each control gets one lv2:Parameter block ending in " ." so the next starts a new statement;
// scale points are written only when the control has some, joined by commas.
std::string parameters() {
    std::ostringstream o;
    for (int k = 0; k < playtune::kControlCount; ++k) {
        const playtune::ControlInfo& c = playtune::controlInfo(k);
        o << "\n<" << c.uri << ">\n\ta lv2:Parameter ;\n"
          << "\trdfs:label " << quoted(c.name) << " ;\n"
          << "\trdfs:comment " << quoted(c.comment) << " ;\n"
          << "\trdfs:range atom:Int ;\n"
          << "\tlv2:default " << c.initial << " ;\n"
          << "\tlv2:minimum " << c.minimum << " ;\n"
          << "\tlv2:maximum " << c.maximum;
        if (!c.points.empty()) {
            o << " ;\n\tlv2:scalePoint";
            for (size_t i = 0; i < c.points.size(); ++i)
                o << (i ? " ,\n\t\t" : " ") << "[ rdfs:label " << quoted(c.points[i].label) << " ; rdf:value "
                  << int(c.points[i].value) << " ]";
        }
        o << " .\n";
    }
    return o.str();
}

std::string writable() {
    std::ostringstream o;
    // Every entry begins with " ,", so the text put in place of @WRITABLE@ forms a valid list only
    // after an item the template already names.
    for (int k = 0; k < playtune::kControlCount; ++k) o << " ,\n\t\t<" << playtune::controlInfo(k).uri << ">";
    return o.str();
}

// Only the first occurrence of the marker is replaced; false when the marker is absent.
bool replace(std::string& s, const std::string& marker, const std::string& with) {
    const size_t at = s.find(marker);
    if (at == std::string::npos) return false;
    s.replace(at, marker.size(), with);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: playtune-lv2-ttl TEMPLATE OUTPUT\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (const auto& [marker, with] : {std::pair<std::string, std::string>{"@PARAMETERS@", parameters()},
                                       std::pair<std::string, std::string>{"@WRITABLE@", writable()}}) {
        // A template that could not be opened leaves in failed, so it is reported as a missing
        // marker with exit status 1; wrong arguments give 2.
        if (!in || !replace(s, marker, with)) {
            std::fprintf(stderr, "playtune-lv2-ttl: %s: no %s marker\n", argv[1], marker.c_str());
            return 1;
        }
    }
    std::ofstream out(argv[2]);
    out << s;
    return out ? 0 : 1;
}
