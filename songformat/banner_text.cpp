/*
 * Walks the text one character at a time: ASCII is checked against the control and line-break
 * rules, and a multi-byte sequence is checked for its lead byte, second-byte range and
 * continuation bytes before C1 controls are ruled out. The first problem found is returned as a
 * phrase.
 */
#include "songformat/banner_text.h"

#include <cstdint>

namespace playtune {

const char* bannerTextProblem(std::string_view text, bool newlines) {
    constexpr const char* kControl = "a control character";
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = p + text.size();
    auto continuation = [&](const uint8_t* q) { return q < end && (*q & 0xC0) == 0x80; };
    while (p < end) {
        const uint8_t b = *p;
        if (b < 0x80) {
            if (b == '\n' && !newlines) return "a line break";
            if ((b < 0x20 && b != '\n') || b == 0x7F) return kControl;
            ++p;
            continue;
        }
        // The length of the sequence and the range of its second byte
        // exclude overlong forms, surrogates and code points past U+10FFFF.
        int length = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b >= 0xE0 && b <= 0xEF) length = 3, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) length = 4, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        else return "bytes that are not UTF-8";
        if (p + 1 >= end || p[1] < lo || p[1] > hi) return "bytes that are not UTF-8";
        for (int i = 2; i < length; ++i)
            if (!continuation(p + i)) return "bytes that are not UTF-8";
        // C1 controls are encoded as C2 80..C2 9F, so they are caught only once the sequence is
        // known to be well formed.
        if (b == 0xC2 && p[1] <= 0x9F) return kControl;  // U+0080..U+009F
        p += length;
    }
    return nullptr;
}

}  // namespace playtune
