// Writes the compile target's dictionary, fuzz/compile.dict: the song file's
// keys and syntax, every name the compiler looks up in a table (the
// parameters, the modulation sources, the [info] keys), then the MIDI
// target's dictionary, whose words a song's MIDI part needs as well.
//   fuzz_compile_dict fuzz/midi.dict > fuzz/compile.dict
// The test fuzz.CompileDictionary fails when the committed file is not this.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "songformat/song_info.h"
#include "synth/params/param_table.h"

using namespace playtune;

namespace {

// The song file's own keys and the TOML around them: the compiler spells
// these where it reads them.
const char* const kFileWords[] = {
    R"("midi")",  R"("songLength")", R"("[globals]")", R"("[patch.")", R"("program")",  R"("base")",
    R"("mods")",  R"("source")",     R"("amount")",    R"("dest")",    R"("[speech]")", R"("texts")",
    R"("[raw]")", R"("[info]")",     R"(" = ")",       R"(""")",       R"("[")",        R"("]")",
    R"("{")",     R"("}")",          R"(",")",         R"("\x0A")",    R"("\x00")",
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_compile_dict MIDI_DICT\n");
        return 2;
    }
    std::ifstream midi(argv[1]);
    if (!midi) {
        std::fprintf(stderr, "fuzz_compile_dict: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> names = {kPolyphony.name};
    for (const Param& p : kPatchParams) names.emplace_back(p.nameView());
    for (const Param& p : kGlobalParams) names.emplace_back(p.nameView());
    for (const ModSourceInfo& s : kModSources) names.emplace_back(s.name);
    for (const InfoKey& k : kInfoKeys) names.emplace_back(k.name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // "source" names a modulation entry's key and an [info] key: one line is enough.
    std::erase_if(names, [](const std::string& n) {
        return std::find(std::begin(kFileWords), std::end(kFileWords), '"' + n + '"') != std::end(kFileWords);
    });

    std::cout << "# Written by fuzz_compile_dict (fuzz/compile_dict.cpp) from the parameter table: song file keys,\n"
                 "# parameter, source and [info] names, then the MIDI words of fuzz/midi.dict.\n";
    for (const char* w : kFileWords) std::cout << w << '\n';
    for (const std::string& n : names) std::cout << '"' << n << "\"\n";
    std::string line;
    while (std::getline(midi, line))
        if (!line.empty() && line[0] != '#') std::cout << line << '\n';
    return std::cout.good() ? 0 : 1;
}
