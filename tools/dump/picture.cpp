/*
 * Draws a song as one SVG document. traceTimeline replays the image through the scheduler and
 * gathers, per channel, each note's key, velocity, on and off frames and, on the singing channel,
 * its syllable, along with the programs set and the frames where the tempo factor changes.
 * songPicture then maps frames to x positions and ticks to frames through those tempo segments,
 * and writes the seconds and bar axes, tempo marks, one piano-roll row per channel that plays and,
 * when asked, a loudness curve. loudness() renders the song's audio itself, so it is the slow part
 * and runs only on request.
 */
#include "tools/dump/picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "songformat/song_image.h"
#include "synth/params/param_table.h"
#include "tools/common/song_render.h"
#include "player/song_trace.h"

namespace playtune {

namespace {

// Drawing sizes, in SVG pixels.
constexpr double kLabelWidth = 190;
// Empty margin right of the plot.
constexpr double kRight = 30;
constexpr double kTop = 78;  // title, seconds and bars above the rows
constexpr double kRowHeight = 40;
constexpr double kRowGap = 4;
constexpr int kSyllableLines = 3;
// Three 10-pixel lines plus 4 pixels: 34 pixels.
constexpr double kSyllableStrip = 10.0 * kSyllableLines + 4;  // under channel 15's row
constexpr double kSyllableCharWidth = 5.6;                    // at font size 10
constexpr double kLoudnessHeight = 140;
constexpr double kPixelsPerSecond = 8;  // a 4-minute song is about 2000 pixels wide
// The plot stays between 600 and 4000 pixels, so at 8 pixels a second songs under 75 s are
// stretched and songs over 500 s squeezed.
constexpr double kMinPlotWidth = 600;
constexpr double kMaxPlotWidth = 4000;
constexpr int kSpeechChannel = kSingingChannel;
constexpr int kTextSelectController = SpeechControl::kTextOrSpeed;  // values below the limit pick a text
constexpr int kTextSelectLimit = kSpeechTextLimit;
// Counted in frames; the render block holds two floats per frame.
constexpr uint32_t kLoudnessWindow = kRenderRate * 2 / 5;  // 400 ms
// Anything quieter, silence included, is drawn at -60 dB, the bottom of the loudness plot.
constexpr double kLoudnessFloorDb = -60;
constexpr uint32_t kLoudnessSeed = 1;             // the same picture every time
constexpr float kPcmLimit = 32600.0f / 32768.0f;  // where the player's 16-bit output clamps

struct Note {
    int key;
    int velocity;
    // Render frames; off stays UINT64_MAX while the note sounds, and a note never closed is drawn
    // to the end of the picture.
    uint64_t on, off;
    std::string syllable;  // channel 15 only
};

struct Row {
    std::vector<Note> notes;
    std::vector<int> programs;  // in the order they are first set
};

struct TempoSegment {
    uint32_t tick;
    uint64_t frame;
    uint32_t factor;  // frames per tick * tickDivisor
};

// rows is indexed by channel 0..15; tempo holds segments in the order they were met and is never
// empty once traceTimeline returns.
struct Timeline {
    Row rows[16];
    std::vector<TempoSegment> tempo;
    uint64_t endFrame = 0;
};

// The syllable a note on starts: the letters after the text's next "!"
// (texts start again at their end).
std::string nextSyllable(const char* text, size_t& pos) {
    // Worked example with text "!la !li": pos 0 gives "la" and pos 1, then "li" and pos 5; with no
    // "!" after 5 the search wraps to the start and gives "la" again. Only letters are kept,
    // spaces only after a letter, trailing spaces are trimmed; a null text or one without "!"
    // gives "".
    if (!text) return "";
    const std::string t(text);
    size_t mark = t.find('!', pos);
    if (mark == std::string::npos) mark = t.find('!');
    if (mark == std::string::npos) return "";
    std::string s;
    for (size_t i = mark + 1; i < t.size() && t[i] != '!'; ++i)
        if (std::isalpha(static_cast<unsigned char>(t[i])) || (t[i] == ' ' && !s.empty())) s += t[i];
    while (!s.empty() && s.back() == ' ') s.pop_back();
    pos = mark + 1;
    return s;
}

// Closes the earliest still-open note with this key in the row, so repeated note ons of one key
// close first in, first out; an off with no open note is ignored.
void closeNote(Row& row, int key, uint64_t frame) {
    for (Note& n : row.notes)
        if (n.key == key && n.off == UINT64_MAX) {
            n.off = frame;
            return;
        }
}

Timeline traceTimeline(const std::vector<uint8_t>& image) {
    Timeline tl;
    const char* const* texts = nullptr;
    int text = 0;
    size_t textPos = 0;
    // texts is refreshed from each callback's state, so the lookups below use the layout the
    // player is reading.
    tl.endFrame = traceSong(image.data(), [&](const PlayerState& p, uint64_t frame) {
        texts = p.layout.speechTexts.data();
        // A segment is added only when the tempo factor changes.
        if (tl.tempo.empty() || tl.tempo.back().factor != p.tempoFactor) {
            // Two changes on one tick keep only the last, so each segment starts on its own tick.
            if (!tl.tempo.empty() && tl.tempo.back().tick == p.currentTime) tl.tempo.pop_back();
            tl.tempo.push_back({p.currentTime, frame, p.tempoFactor});
        }
        // forEachMessage yields each message in the current stream as a status byte and two data
        // bytes.
        forEachMessage(p, [&](uint8_t status, uint8_t a, uint8_t v) {
            const int ch = status & 0x0F;
            Row& row = tl.rows[ch];
            switch (status & 0xF0) {
                case 0x90:
                    // A note on with velocity 0 counts as a note off, as in MIDI.
                    if (v == 0) {
                        closeNote(row, a, frame);
                    } else {
                        std::string syl;
                        // Notes on this channel take the selected text's syllables in the order
                        // they start.
                        if (ch == kSpeechChannel) syl = nextSyllable(texts[text], textPos);
                        row.notes.push_back({a, v, frame, UINT64_MAX, syl});
                    }
                    break;
                case 0x80: closeNote(row, a, frame); break;
                case 0xC0:
                    // Each program is listed once, at its first use.
                    if (std::find(row.programs.begin(), row.programs.end(), a) == row.programs.end())
                        row.programs.push_back(a);
                    break;
                case 0xB0:
                    // Picking a text starts its syllables again from the beginning.
                    if (ch == kSpeechChannel && a == kTextSelectController && v < kTextSelectLimit) {
                        text = v;
                        textPos = 0;
                    }
                    break;
                default: break;  // pitch bend and the rest draw nothing
            }
        });
    });
    // A song that emits nothing still gets a segment at tick 0 and frame 0, so frameOfTick always
    // has a front segment.
    if (tl.tempo.empty()) tl.tempo.push_back({0, 0, kDefaultTempoFactor});
    return tl;
}

// Replaces the four characters that would end a tag, start an entity or close a double-quoted
// attribute; every attribute written here uses double quotes.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// One decimal is enough for SVG coordinates: 12.345 becomes "12.3".
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// Rounds to whole seconds first: 125.4 gives "2:05" and 59.6 gives "1:00".
std::string clockTime(double seconds) {
    const int s = int(std::lround(seconds));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d:%02d", s / 60, s % 60);
    return buf;
}

// The smallest step from the list whose spacing is at least minPixels.
double stepFor(const std::vector<double>& steps, double pixelsPerUnit, double minPixels) {
    // With 8 pixels a second and 60 pixels wanted, 1, 2 and 5 give 8, 16 and 40 pixels, so 10 is
    // chosen; when no step is wide enough the largest is used.
    for (double s : steps)
        if (s * pixelsPerUnit >= minPixels) return s;
    return steps.back();
}

// Names at most three programs, then an ellipsis; a program with no known patch name is shown as
// "program N", e.g. "ch 3  Piano / program 5".
std::string rowLabel(int ch, const Row& row, const std::map<int, std::string>& names) {
    std::string label = "ch " + std::to_string(ch + 1);  // channels counted 1..16
    for (size_t i = 0; i < row.programs.size(); ++i) {
        if (i == 3) {
            label += " …";
            break;
        }
        const auto it = names.find(row.programs[i]);
        label += (i ? " / " : "  ") + (it != names.end() ? it->second : "program " + std::to_string(row.programs[i]));
    }
    return label;
}

// RMS per 400 ms of the player's output, in dB below full scale.
std::vector<double> loudness(const std::vector<uint8_t>& image) {
    std::vector<double> db;
    SongRender song;
    // If the render cannot start, the result is empty and the picture draws the loudness grid
    // without a curve.
    if (!song.open(image, std::nullopt, 0xFFFF, kLoudnessSeed)) return db;
    std::vector<float> block(size_t(kLoudnessWindow) * 2);
    for (;;) {
        uint32_t got = 0;
        // next may return fewer frames than asked, so the window is filled in pieces until it is
        // full or the song ends.
        while (got < kLoudnessWindow) {
            const uint32_t n = song.next(block.data() + got * 2, kLoudnessWindow - got);
            if (n == 0) break;
            got += n;
        }
        // A short last window still gives a point; only an empty one ends the loop.
        if (got == 0) break;
        double sum = 0;
        for (uint32_t i = 0; i < got * 2; ++i) {
            const double x = std::clamp(block[i], -kPcmLimit, kPcmLimit);
            sum += x * x;
        }
        // Mean square over both samples of every frame; 10·log10 turns it into dB, so a mean
        // square of 0.01 is -20 dB.
        const double ms = sum / (got * 2);
        db.push_back(ms > 0 ? std::max(kLoudnessFloorDb, 10 * std::log10(ms)) : kLoudnessFloorDb);
    }
    return db;
}

}  // namespace

std::string songPicture(const std::vector<uint8_t>& image, const PictureOptions& options) {
    SongLayout L;
    parseSongImage(image.data(), L);
    const Timeline tl = traceTimeline(image);
    // kTailFrames lets sounds ring on past the last event; the header line calls this 5 s of
    // tails.
    const uint64_t totalFrames = tl.endFrame + kTailFrames;
    const double seconds = double(totalFrames) / kRenderRate;
    const double plotWidth = std::clamp(seconds * kPixelsPerSecond, kMinPlotWidth, kMaxPlotWidth);
    // Taken from the clamped width so the song always fills the plot: a 30 s song gives 240
    // pixels, clamped to 600, hence 20 pixels a second.
    const double pxPerSecond = plotWidth / seconds;
    auto xOf = [&](uint64_t frame) { return kLabelWidth + double(frame) / kRenderRate * pxPerSecond; };
    // Uses the last segment starting at or before tick: with factor 1200 and tickDivisor 2, a tick
    // 10 past the segment lies 6000 frames after its start.
    auto frameOfTick = [&](uint32_t tick) {
        const TempoSegment* seg = &tl.tempo.front();
        for (const TempoSegment& s : tl.tempo)
            if (s.tick <= tick) seg = &s;
        return seg->frame + uint64_t(double(tick - seg->tick) * seg->factor / L.tickDivisor);
    };

    std::vector<int> playing;
    for (int ch = 0; ch < 16; ++ch)
        if (!tl.rows[ch].notes.empty()) playing.push_back(ch);
    double rowsHeight = 0;
    for (int ch : playing) rowsHeight += kRowHeight + kRowGap + (ch == kSpeechChannel ? kSyllableStrip : 0);
    const std::vector<double> loud = options.loudness ? loudness(image) : std::vector<double>{};
    // The loudness plot starts 24 pixels below the last row.
    const double loudTop = kTop + rowsHeight + 24;
    const double height = loudTop + (options.loudness ? kLoudnessHeight + 30 : 0) + 10;
    const double width = kLabelWidth + plotWidth + kRight;
    const double bottom = kTop + rowsHeight;

    std::string svg;
    auto add = [&](const std::string& s) { svg += s + "\n"; };
    add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
        "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\" font-family=\"sans-serif\" font-size=\"12\">");
    add("<rect width=\"100%\" height=\"100%\" fill=\"#fcfcfa\"/>");
    add("<text x=\"10\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" + escape(options.title) + "</text>");
    add("<text x=\"" + num(width - kRight) + "\" y=\"22\" text-anchor=\"end\" fill=\"#555\">" + clockTime(seconds) +
        " (song " + clockTime(double(tl.endFrame) / kRenderRate) + " + 5 s of tails), " +
        std::to_string(playing.size()) + " channels</text>");

    // Seconds along the top, bars below them, lines through the rows.
    add("<g class=\"seconds\" fill=\"#555\">");
    // Seconds are marked at the smallest listed step that is at least 60 pixels wide.
    const double secStep = stepFor({1, 2, 5, 10, 15, 30, 60, 120, 300, 600}, pxPerSecond, 60);
    for (int k = 0; k * secStep <= seconds; ++k) {
        const double s = k * secStep;
        const double x = kLabelWidth + s * pxPerSecond;
        add("<line x1=\"" + num(x) + "\" y1=\"40\" x2=\"" + num(x) + "\" y2=\"" + num(bottom) +
            "\" stroke=\"#ddd\"/><text x=\"" + num(x + 2) + "\" y=\"50\">" + clockTime(s) + "</text>");
    }
    add("</g>");
    add("<g class=\"bars\" fill=\"#777\" font-size=\"10\">");
    std::vector<uint32_t> barTicks;
    for (uint32_t i = 0; i < L.tempoCount; ++i) {
        const uint32_t n = L.tempoCount;
        uint32_t start = 0, next = UINT32_MAX;
        // A record's start tick is the sum of its own and all earlier deltas.
        for (uint32_t k = 0; k <= i; ++k) start += readTime24(L.tempoTrack + k, n);
        if (i + 1 < n) next = start + readTime24(L.tempoTrack + i + 1, n);
        // A zero numerator or denominator is read as 4.
        const uint32_t num = L.tempoTrack[7 * n + i] ? L.tempoTrack[7 * n + i] : 4;
        const uint32_t den = L.tempoTrack[8 * n + i] ? L.tempoTrack[8 * n + i] : 4;
        // 480 ticks per quarter in 3/4 gives 480·4·3/4 = 1440 ticks, as does 6/8; the minimum of 1
        // keeps the loop below moving.
        const uint32_t barLength = std::max<uint32_t>(1, L.ticksPerQuarter * 4 * num / den);
        // t is 64-bit so stepping past next (UINT32_MAX for the last record) cannot wrap; bars
        // stop once they fall past the end of the picture. Each record starts its bar count again
        // from its own tick.
        for (uint64_t t = start; t < next && frameOfTick(uint32_t(t)) <= totalFrames; t += barLength)
            barTicks.push_back(uint32_t(t));
    }
    // Label spacing is measured from the first two bars alone, labelling every 1, 2, 4 … bars so
    // labels are at least 28 pixels apart; bar numbers count from 1.
    if (barTicks.size() > 1) {
        const double barPixels = xOf(frameOfTick(barTicks[1])) - xOf(frameOfTick(barTicks[0]));
        const int labelEvery = int(stepFor({1, 2, 4, 8, 16, 32, 64}, barPixels, 28));
        for (size_t b = 0; b < barTicks.size(); ++b) {
            const double x = xOf(frameOfTick(barTicks[b]));
            add("<line x1=\"" + num(x) + "\" y1=\"56\" x2=\"" + num(x) + "\" y2=\"" + num(bottom) +
                "\" stroke=\"#eee\"/>");
            if (b % labelEvery == 0)
                add("<text x=\"" + num(x + 2) + "\" y=\"66\">" + std::to_string(b + 1) + "</text>");
        }
    }
    add("</g>");
    add("<text x=\"10\" y=\"50\" fill=\"#555\">seconds</text><text x=\"10\" y=\"66\" fill=\"#777\" "
        "font-size=\"10\">bars</text>");

    // Tempo: a mark where each tempo starts.
    add("<g class=\"tempo\" fill=\"#a33\" font-size=\"10\">");
    for (const TempoSegment& s : tl.tempo) {
        const double x = xOf(s.frame);
        // The factor over kTempoFrameFactor is taken as microseconds per quarter, and 60 million
        // over that is beats per minute.
        const double bpm = 60e6 / (double(s.factor) / kTempoFrameFactor);
        add("<path d=\"M" + num(x) + " 70 l-4 -6 h8 z\"/><text x=\"" + num(x + 6) + "\" y=\"76\">" + num(bpm) +
            " bpm</text>");
    }
    add("</g>");

    // One row per channel that plays: the notes as a piano roll over its own pitch range.
    double y = kTop;
    for (int ch : playing) {
        const Row& row = tl.rows[ch];
        // Each row is scaled to its own lowest and highest key.
        int lo = 127, hi = 0;
        for (const Note& n : row.notes) {
            lo = std::min(lo, n.key);
            hi = std::max(hi, n.key);
        }
        // The 36 usable pixels are shared among the keys: keys 60..71 give 3 pixels each, and a
        // single key gets 36, of which the clamp below draws 8, centred.
        const double keyHeight = (kRowHeight - 4) / double(hi - lo + 1);
        const double noteHeight = std::clamp(keyHeight, 2.0, 8.0);
        // Hues are spread around the colour wheel by channel, 22 degrees apart for channel index
        // 1.
        const std::string colour = "hsl(" + std::to_string(ch * 360 / 16) + ",60%,42%)";
        add("<rect x=\"0\" y=\"" + num(y) + "\" width=\"" + num(width) + "\" height=\"" + num(kRowHeight) +
            "\" fill=\"" + (ch % 2 ? "#f1f1ee" : "#f6f6f3") + "\"/>");
        add("<text x=\"10\" y=\"" + num(y + kRowHeight / 2 + 4) + "\">" +
            escape(rowLabel(ch, row, options.programNames)) + "</text>");
        // The notes of a row share its colour; louder notes are more opaque.
        add("<g class=\"channel\" data-channel=\"" + std::to_string(ch + 1) + "\" fill=\"" + colour + "\">");
        // The group's title gives the row a tooltip with its note count and key range.
        add("<title>" + escape(rowLabel(ch, row, options.programNames)) + ": " + std::to_string(row.notes.size()) +
            " notes, keys " + std::to_string(lo) + ".." + std::to_string(hi) + "</title>");
        for (const Note& n : row.notes) {
            const uint64_t off = n.off == UINT64_MAX ? totalFrames : n.off;
            // Every note is at least one pixel wide.
            const double x0 = xOf(n.on), x1 = std::max(xOf(off), x0 + 1.0);
            const double ny = y + 2 + (hi - n.key) * keyHeight + (keyHeight - noteHeight) / 2;
            char opacity[16];
            // Opacity runs from 0.35 at velocity 0 to 1.00 at velocity 127; velocity 64 gives
            // 0.68.
            std::snprintf(opacity, sizeof opacity, "%.2f", 0.35 + 0.65 * n.velocity / 127.0);
            add("<rect class=\"note\" x=\"" + num(x0) + "\" y=\"" + num(ny) + "\" width=\"" + num(x1 - x0) +
                "\" height=\"" + num(noteHeight) + "\" opacity=\"" + opacity + "\"/>");
        }
        y += kRowHeight;
        if (ch == kSpeechChannel) {
            // Syllables on a few staggered lines; one that would overlap its line's last is left out.
            add("<g class=\"syllables\" font-size=\"10\" fill=\"#333\">");
            // Each syllable goes on the first line whose last syllable has ended by its x; if all
            // three are still busy it is dropped.
            double lineEnd[kSyllableLines] = {};
            for (const Note& n : row.notes) {
                if (n.syllable.empty()) continue;
                const double x = xOf(n.on);
                for (int line = 0; line < kSyllableLines; ++line) {
                    if (x < lineEnd[line]) continue;
                    add("<text x=\"" + num(x) + "\" y=\"" + num(y + 10 + 10 * line) + "\">" + escape(n.syllable) +
                        "</text>");
                    // The width is estimated from the character count, plus 3 pixels of space.
                    lineEnd[line] = x + kSyllableCharWidth * double(n.syllable.size()) + 3;
                    break;
                }
            }
            add("</g>");
            y += kSyllableStrip;
        }
        add("</g>");
        y += kRowGap;
    }

    if (options.loudness) {
        // 0 dB is at loudTop and -60 dB at the bottom of the 140-pixel plot.
        auto yOf = [&](double db) { return loudTop + kLoudnessHeight * (db / kLoudnessFloorDb); };
        add("<g class=\"loudness\">");
        add("<text x=\"10\" y=\"" + num(loudTop + 12) + "\">loudness</text><text x=\"10\" y=\"" + num(loudTop + 26) +
            "\" font-size=\"10\" fill=\"#555\">RMS per 400 ms, dBFS</text>");
        for (int db = 0; db >= int(kLoudnessFloorDb); db -= 10)
            add("<line x1=\"" + num(kLabelWidth) + "\" y1=\"" + num(yOf(db)) + "\" x2=\"" +
                num(kLabelWidth + plotWidth) + "\" y2=\"" + num(yOf(db)) + "\" stroke=\"#ddd\"/><text x=\"" +
                num(kLabelWidth - 6) + "\" y=\"" + num(yOf(db) + 4) +
                "\" text-anchor=\"end\" font-size=\"10\" fill=\"#555\">" + std::to_string(db) + "</text>");
        std::string points;
        for (size_t i = 0; i < loud.size(); ++i)
            points += num(xOf(uint64_t(i) * kLoudnessWindow + kLoudnessWindow / 2)) + "," + num(yOf(loud[i])) + " ";
        add("<polyline fill=\"none\" stroke=\"#247\" stroke-width=\"1.5\" points=\"" + points + "\"/>");
        add("</g>");
    }
    add("</svg>");
    return svg;
}

}  // namespace playtune
