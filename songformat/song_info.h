// What a song file's [info] table says about the song: its title, its
// author and up to three links. None of it goes into the song image; it
// becomes the banner a packed player prints, in the layout of the project's
// own players (app/front_end.h).
#pragma once
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "songformat/banner_text.h"

namespace playtune {

struct SongInfo {
    std::string title;  // empty: not given
    std::string author;
    std::string web, song, source;  // links
};

// The [info] keys, in banner order after title and author, with the field
// each one fills.
struct InfoKey {
    const char* name;
    std::string SongInfo::*field;
};
inline const InfoKey kInfoKeys[] = {
    {"title", &SongInfo::title}, {"author", &SongInfo::author}, {"web", &SongInfo::web},
    {"song", &SongInfo::song},   {"source", &SongInfo::source},
};
constexpr size_t kInfoLinkKeysFrom = 2;  // web, song and source are links

// Long enough for any title, name or address, short enough for one line of a banner.
constexpr size_t kMaxInfoBytes = 200;

// Why value cannot be an [info] text ("is empty", "holds a line break"), or
// an empty string when it can: it must be 1..kMaxInfoBytes bytes of UTF-8
// without control characters or line breaks.
inline std::string infoValueProblem(std::string_view value) {
    if (value.empty()) return "is empty";
    if (value.size() > kMaxInfoBytes) return "is longer than " + std::to_string(kMaxInfoBytes) + " bytes";
    if (const char* problem = bannerTextProblem(value, false)) return std::string("holds ") + problem;
    return {};
}

// The banner texts, one write each: the title, the author when given, a
// blank line, one line per link given.
inline std::vector<std::string> bannerTexts(const SongInfo& info) {
    std::vector<std::string> texts = {"\nsong title: " + info.title + "\n\n"};
    if (!info.author.empty()) texts.push_back("author: " + info.author + "\n\n");
    texts.push_back("\n");
    for (size_t k = kInfoLinkKeysFrom; k < std::size(kInfoKeys); ++k) {
        const std::string& link = info.*kInfoKeys[k].field;
        if (!link.empty()) texts.push_back(std::string(kInfoKeys[k].name) + ": " + link + "\n");
    }
    return texts;
}

}  // namespace playtune
