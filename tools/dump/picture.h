// A picture of a song as SVG: one row per channel that plays (a piano roll
// over the song's time), bars and seconds on the axis, tempo changes, the
// syllables sung on channel 16 and, on request, the render's loudness.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace playtune {

struct PictureOptions {
    std::string title;
    std::map<int, std::string> programNames;  // program number -> patch name, where known
    bool loudness = false;                    // render the song and draw its loudness
};

// The SVG document for image (which must have passed the checked loader).
std::string songPicture(const std::vector<uint8_t>& image, const PictureOptions& options);

}  // namespace playtune
