// Build-time generator of the bundle's plugin description: the template
// with the control ports of the instrument's control table in place of
// @CONTROL_PORTS@, and the latency port after them.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "plugin/lv2/controls.h"

namespace {

std::string quoted(const char* s) {
    std::string out = "\"";
    for (const char* c = s; *c; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

std::string controlPorts() {
    std::ostringstream o;
    for (int k = 0; k < playtune::kControlCount; ++k) {
        const playtune::ControlInfo& c = playtune::controlInfo(k);
        o << " , [\n\t\ta lv2:InputPort ,\n\t\t\tlv2:ControlPort ;\n"
          << "\t\tlv2:index " << playtune::kFirstControlPort + uint32_t(k) << " ;\n"
          << "\t\tlv2:symbol " << quoted(c.symbol) << " ;\n"
          << "\t\tlv2:name " << quoted(c.name) << " ;\n"
          << "\t\tlv2:default " << c.initial << " ;\n"
          << "\t\tlv2:minimum " << c.minimum << " ;\n"
          << "\t\tlv2:maximum " << c.maximum << " ;\n"
          << "\t\tlv2:portProperty lv2:integer";
        if (!c.points.empty()) {
            o << " ,\n\t\t\tlv2:enumeration ;\n\t\tlv2:scalePoint";
            for (size_t i = 0; i < c.points.size(); ++i)
                o << (i ? " ,\n\t\t\t" : " ") << "[ rdfs:label " << quoted(c.points[i].label) << " ; rdf:value "
                  << int(c.points[i].value) << " ]";
        }
        o << "\n\t]";
    }
    o << " , [\n\t\ta lv2:OutputPort ,\n\t\t\tlv2:ControlPort ;\n"
      << "\t\tlv2:index " << playtune::kLatencyPort << " ;\n"
      << "\t\tlv2:symbol \"latency\" ;\n"
      << "\t\tlv2:name \"Latency\" ;\n"
      << "\t\trdfs:comment \"Frames the output runs behind at a host rate other than 44100 Hz, where the engine's "
         "frames are converted.\" ;\n"
      << "\t\tlv2:designation lv2:latency ;\n"
      << "\t\tlv2:portProperty lv2:reportsLatency ,\n\t\t\tlv2:integer\n\t]";
    return o.str();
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
    const std::string marker = "@CONTROL_PORTS@";
    const size_t at = s.find(marker);
    if (!in || at == std::string::npos) {
        std::fprintf(stderr, "playtune-lv2-ttl: %s: no %s marker\n", argv[1], marker.c_str());
        return 1;
    }
    s.replace(at, marker.size(), controlPorts());
    std::ofstream out(argv[2]);
    out << s;
    return out ? 0 : 1;
}
