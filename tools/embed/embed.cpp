// playtune-embed IMAGE SYMBOL OUT.cpp: writes the image's bytes as a C++
// array with an accessor `EmbeddedImage SYMBOL()` (see songs/songs.h).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: playtune-embed IMAGE SYMBOL OUT.cpp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "playtune-embed: cannot read %s\n", argv[1]);
        return 2;
    }
    // Reads the whole file as bytes.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::FILE* out = std::fopen(argv[3], "w");
    if (!out) {
        std::fprintf(stderr, "playtune-embed: cannot write %s\n", argv[3]);
        return 2;
    }
    std::fprintf(out, "// Generated from %s by playtune-embed.\n#include \"songs/songs.h\"\n\n", argv[1]);
    // The array gets one extra trailing 0, so it has at least one element even for an empty image,
    // while the size returned by the accessor counts only the image's bytes.
    std::fprintf(out, "namespace {\nalignas(4) const unsigned char kImage[%zu] = {", bytes.size() + 1);
    // 24 bytes per line of the generated source.
    for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(out, "%s%u,", i % 24 == 0 ? "\n" : "", bytes[i]);
    std::fprintf(out, "0};\n}  // namespace\n\nnamespace playtune {\n");
    std::fprintf(out, "EmbeddedImage %s() { return {kImage, %zu}; }\n}  // namespace playtune\n", argv[2],
                 bytes.size());
    // fclose is checked because buffered write errors can first show up there.
    return std::fclose(out) == 0 ? 0 : 2;
}
