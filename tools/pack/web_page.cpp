/*
 * Checks and fills the web stub's page template. webTemplateProblem accepts a template only when
 * each of the three marks appears exactly once, and makeWebPage relies on that: it finds each
 * mark, orders the marks by position and copies the template once, putting in the title as escaped
 * HTML and the engine and payload as base64. A page whose marks are all gone but which has the
 * song's element is named as an already packed page.
 */
#include "tools/pack/web_page.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace playtune {

namespace {

// What a packed page has where its template had the song's mark.
constexpr std::string_view kPackedSongElement = "id=\"playtune-song\"";
constexpr uint8_t kWasmHeader[8] = {0, 'a', 's', 'm', 1, 0, 0, 0};
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Counts non-overlapping matches: each search resumes just past the whole previous match.
size_t countOf(std::string_view text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

const char* webTemplateProblem(const std::vector<uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t title = countOf(text, kPageTitleMark), engine = countOf(text, kPageEngineMark),
                 song = countOf(text, kPageSongMark);
    if (title == 1 && engine == 1 && song == 1) return nullptr;
    // No marks at all plus the song's element reads as a finished page. Any other count, such as a
    // mark twice or one missing, falls through to the general message.
    if (title + engine + song == 0 && countOf(text, kPackedSongElement) > 0)
        return "already carries a song (a packed page, not a stub)";
    return "not a page template (it needs each of @PLAYTUNE_TITLE@, @PLAYTUNE_ENGINE@ and @PLAYTUNE_SONG@ once)";
}

bool isWasmModule(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= sizeof kWasmHeader && std::memcmp(bytes.data(), kWasmHeader, sizeof kWasmHeader) == 0;
}

std::string toBase64(const uint8_t* data, size_t size) {
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const size_t n = std::min<size_t>(3, size - i);
        uint32_t group = uint32_t(data[i]) << 16;
        if (n > 1) group |= uint32_t(data[i + 1]) << 8;
        if (n > 2) group |= data[i + 2];
        // With n bytes in the group, sextets 0..n carry data and the rest are '='. One byte 0x4D
        // gives group 0x4D0000, sextets 19 and 16, so "TQ==".
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kBase64[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::string htmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<uint8_t> makeWebPage(const std::vector<uint8_t>& pageTemplate, const std::vector<uint8_t>& engine,
                                 const std::vector<uint8_t>& payload, const std::string& title) {
    const std::string_view text(reinterpret_cast<const char*>(pageTemplate.data()), pageTemplate.size());
    struct Fill {
        std::string_view mark;
        std::string with;
        size_t at;
    };
    std::array<Fill, 3> fills = {{{kPageTitleMark, htmlText(title), 0},
                                  {kPageEngineMark, toBase64(engine.data(), engine.size()), 0},
                                  {kPageSongMark, toBase64(payload.data(), payload.size()), 0}}};
    // find needs every mark present, which a template that passed webTemplateProblem has, once
    // each.
    for (Fill& f : fills) f.at = text.find(f.mark);
    // Filled in the template's order in one pass, so a title that spells a
    // mark stays text.
    std::sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) { return a.at < b.at; });
    std::vector<uint8_t> page;
    size_t from = 0;
    // Each step copies the text up to the mark, then the fill, then skips the mark itself. After
    // the loop, from points just past the last mark, and the rest of the template follows.
    for (const Fill& f : fills) {
        page.insert(page.end(), text.begin() + from, text.begin() + f.at);
        page.insert(page.end(), f.with.begin(), f.with.end());
        from = f.at + f.mark.size();
    }
    page.insert(page.end(), text.begin() + from, text.end());
    return page;
}

}  // namespace playtune
