// A song's web page: the page template of the web stub with the song's
// title, the engine's WebAssembly module and the payload written into it,
// the module and the payload as base64 text. One file, needing no other.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace playtune {

// The places in the template that a song's page fills, each present once.
inline constexpr const char* kPageTitleMark = "@PLAYTUNE_TITLE@";
inline constexpr const char* kPageEngineMark = "@PLAYTUNE_ENGINE@";
inline constexpr const char* kPageSongMark = "@PLAYTUNE_SONG@";

// Why bytes are not a page template, or nullptr when they are: each mark
// once, and a page that already carries a song named as such.
const char* webTemplateProblem(const std::vector<uint8_t>& bytes);

// True when bytes start as a WebAssembly module of the version browsers run.
bool isWasmModule(const std::vector<uint8_t>& bytes);

// The standard base64 alphabet with padding.
std::string toBase64(const uint8_t* data, size_t size);

// The title as HTML text: the characters markup gives meaning to are escaped.
std::string htmlText(const std::string& text);

// The page: pageTemplate (which passed webTemplateProblem) with its marks filled.
std::vector<uint8_t> makeWebPage(const std::vector<uint8_t>& pageTemplate, const std::vector<uint8_t>& engine,
                                 const std::vector<uint8_t>& payload, const std::string& title);

}  // namespace playtune
