// The end of a packed player's own file, from outside: the payload reader
// decides, and what it accepts is sound: at most six banner texts a
// terminal may print, an image the checked loader takes, and the same
// payload written again from them reads back to the same parts.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "player/payload.h"
#include "songformat/song_image.h"

using namespace playtune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PayloadView view;
    std::string error;
    if (!readPayload(data, size, view, error)) {
        fuzz::require(!error.empty() && error.find('\n') == std::string::npos, "a refusal is one phrase");
        fuzz::require(view.image == nullptr && view.bannerCount == 0, "a refused payload hands out nothing");
        return 0;
    }
    fuzz::require(view.bannerCount <= kMaxBannerTexts, "at most six banner texts");
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < view.bannerCount; ++i) {
        fuzz::require(view.banner[i] >= reinterpret_cast<const char*>(data) &&
                          view.banner[i] < reinterpret_cast<const char*>(view.image),
                      "banner texts lie in front of the image");
        texts.emplace_back(view.banner[i]);
        fuzz::require(bannerTextProblem(texts.back(), true) == nullptr, "banner texts hold nothing a terminal obeys");
    }
    fuzz::require(view.image + view.imageSize + kPayloadTrailerSize == data + size, "the image ends at the trailer");
    fuzz::require(checkSongImage(view.image, view.imageSize, error), "the image passes the checked loader");

    const std::vector<uint8_t> again = writePayload(texts, view.image, view.imageSize);
    fuzz::require(again.size() == size - view.programSize &&
                      std::memcmp(again.data(), data + view.programSize, again.size()) == 0,
                  "writing the parts again gives the same payload");
    return 0;
}
