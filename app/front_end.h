// What the front end shows and how it reads keys, apart from any platform:
// the banner, the spinner and the Escape recogniser.
#pragma once
#include <cmath>
#include <cstdint>

namespace playtune {

// Written in this order, one write each.
inline constexpr const char* kBannerTexts[6] = {
    "\nsong title: Orvane hollows\n\n",
    "author: Tessar Quill\n\n",
    "\n",
    // The links use a reserved domain: they name the project's pages without
    // pointing anywhere outside it.
    "web: https://playtune.invalid/\n",
    "song: https://playtune.invalid/orvane-hollows\n",
    "source: https://playtune.invalid/source\n",
};

inline constexpr const char* kSpinnerGlyphs[4] = {"|", "/", "-", "\\"};
inline constexpr const char* kCarriageReturn = "\r";
inline constexpr int kLoopSleepMs = 10;
inline constexpr uint8_t kEscape = 27;

// One glyph per 250 ms of song heard. The quotient is a double rounded to the
// nearest 64-bit integer, halves to even (the default rounding mode); the low
// two bits of its two's complement pick the glyph, so -1 gives 3.
inline int spinnerIndex(int32_t positionMs) {
    const double q = std::nearbyint(double(positionMs) / 250.0);
    return int(static_cast<int64_t>(q) & 3);
}

// Tells a lone Escape key from the escape sequences of arrow and function
// keys, which start with the same byte. Bytes that arrive together belong to
// one key; an ESC with nothing after it (escIdle) is the Escape key.
struct EscapeScanner {
    enum State : uint8_t { text, escape, csi, ss3 } state = text;
};

// Feeds one byte; true when it shows that the previous ESC stood alone.
inline bool escFeed(EscapeScanner& s, uint8_t b) {
    switch (s.state) {
        case EscapeScanner::text:
            if (b == kEscape) s.state = EscapeScanner::escape;
            return false;
        case EscapeScanner::escape:
            if (b == kEscape) return true;  // Escape pressed, then another key starting with ESC
            s.state = b == '[' ? EscapeScanner::csi : b == 'O' ? EscapeScanner::ss3 : EscapeScanner::text;
            return false;
        case EscapeScanner::csi:
            if (b >= 0x40 && b <= 0x7E) s.state = EscapeScanner::text;  // final byte
            return false;
        case EscapeScanner::ss3: s.state = EscapeScanner::text; return false;
    }
    return false;
}

// No more bytes came: true when the input ended on a lone ESC. A sequence
// cut short is dropped.
inline bool escIdle(EscapeScanner& s) {
    const bool lone = s.state == EscapeScanner::escape;
    s.state = EscapeScanner::text;
    return lone;
}

inline bool escPending(const EscapeScanner& s) { return s.state != EscapeScanner::text; }

}  // namespace playtune
