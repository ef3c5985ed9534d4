// The checked loader for song images from files: every count, lane, size
// word, offset and text is verified against the file's size before the
// unchecked parser may walk it. Kept apart from the parser so the players,
// which only parse their embedded image, do not carry it.
#include "songformat/song_image.h"
#include "songformat/tick_frames.h"

namespace playtune {

namespace {

// Bounds-checked cursor over a file image: every read first checks the size.
struct Checker {
    const uint8_t* image = nullptr;
    size_t size = 0;
    size_t pos = 0;
    std::string& error;

    // No printf here: a packed Windows player carries this loader, and the
    // C runtime's formatter would add some 30 KB to a program with a size limit.
    bool fail(const std::string& what, size_t at) {
        error = what + " at byte offset " + std::to_string(at);
        return false;
    }
    bool word(const char* what, uint32_t& out) {
        if (size - pos < 4) return fail(std::string(what) + " runs past the end of the file", pos);
        out = readWord(image + pos);
        pos += 4;
        return true;
    }
    bool skip(const std::string& what, uint64_t bytes) {
        if (bytes > size - pos)
            return fail(what + " (" + std::to_string(bytes) + " bytes) runs past the end of the file", pos);
        pos += size_t(bytes);
        return true;
    }
};

constexpr uint64_t kLastEventTime = 0xFFFFFFFEu;  // 0xFFFFFFFF is the scheduler's "no event"
constexpr uint8_t kMaxDataByte = 0x7F;

// Absolute times of a column-wise array of n records must stay below the
// scheduler's "no event"; value columns must decode to 7-bit data bytes,
// which is all the event stream can carry.
bool checkRecords(Checker& c, const std::string& what, size_t start, uint32_t n, int valueColumns) {
    uint64_t tick = 0;
    uint8_t acc[2] = {0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        tick += readTime24(c.image + start + i, n);
        if (tick > kLastEventTime)
            return c.fail(what + " record " + std::to_string(i) + " lies at tick " + std::to_string(tick) +
                              ", beyond the last usable tick 4294967294",
                          start + i);
        for (int j = 0; j < valueColumns; ++j) {
            const size_t at = start + (3 + size_t(j)) * n + i;
            acc[j] = uint8_t(acc[j] + c.image[at]);
            if (acc[j] > kMaxDataByte)
                return c.fail(what + " record " + std::to_string(i) + " at tick " + std::to_string(tick) +
                                  " holds the value " + std::to_string(acc[j]) + ", above 127",
                              at);
        }
    }
    return true;
}

const char* const kLaneNames[kLaneCount] = {
    "note lane",         "program lane",      "bend lane",         "controller 1 lane", "controller 2 lane",
    "controller 3 lane", "controller 4 lane", "controller 5 lane", "controller 6 lane", "controller 7 lane"};

}  // namespace

bool checkSongImage(const uint8_t* image, size_t size, std::string& error) {
    Checker c{image, size, 0, error};
    uint32_t tpq, length, tempos;
    if (!c.word("ticksPerQuarter", tpq)) return false;
    if (tpq == 0) return c.fail("ticksPerQuarter is 0", 0);
    if (tickDivisorOf(tpq) == 0) return c.fail("ticksPerQuarter times 10000 wraps to 0", 0);
    if (!c.word("songLength", length) || !c.word("tempo count", tempos)) return false;
    const size_t tempoTrack = c.pos;
    if (!c.skip("tempo track", 10ull * tempos)) return false;
    if (!checkRecords(c, "tempo", tempoTrack, tempos, 0)) return false;
    for (int ch = 0; ch < 16; ++ch) {
        const std::string chan = "channel " + std::to_string(ch + 1) + " ";  // counted 1..16 in messages
        for (int lane = 0; lane < kLaneCount; ++lane) {
            uint32_t count;
            if (!c.word((chan + kLaneNames[lane] + " count").c_str(), count)) return false;
            const size_t start = c.pos;
            if (!c.skip(chan + kLaneNames[lane], uint64_t(kLaneFieldBytes[lane]) * count)) return false;
            if (!checkRecords(c, chan + kLaneNames[lane], start, count, kLaneFieldBytes[lane] - 3)) return false;
            if (lane == kNoteLane && count == 0) break;
        }
    }
    uint32_t g, m, s;
    size_t at = c.pos;
    if (!c.word("globals size", g)) return false;
    if (int32_t(g) < 0 || int32_t(g) > kMaxGlobalsSize)
        return c.fail("globals size " + std::to_string(int32_t(g)) + " is outside 0..16384", at);
    if (g < kGlobalParamsSize)
        return c.fail("globals size " + std::to_string(g) + " is below the " + std::to_string(kGlobalParamsSize) +
                          " bytes the global settings read",
                      at);
    if (!c.skip("global parameter block", g)) return false;
    at = c.pos;
    if (!c.word("patch map size", m)) return false;
    if (int32_t(m) < 0 || int32_t(m) > kMaxPatchMapSize)
        return c.fail("patch map size " + std::to_string(int32_t(m)) + " is outside 0..1048576", at);
    if (!c.skip("patch map", m)) return false;
    if (!c.word("speech size", s)) return false;
    if (s < 1 || s > kMaxSpeechSize) return true;  // no speech block: nothing more is read

    const size_t block = c.pos;
    if (!c.skip("speech block", s)) return false;
    if (s < 4) return c.fail("speech block too small for its text count", block);
    const uint32_t t = readWord(image + block);
    if (t > 256) return c.fail("speech text count " + std::to_string(t) + " exceeds 256", block);
    if (4 + 4ull * t > s) return c.fail("speech offset table runs past the speech block", block);
    for (uint32_t i = 0; i < t; ++i) {
        const uint32_t off = readWord(image + block + 4 + 4 * i);
        if (off >= s)
            return c.fail("speech text " + std::to_string(i) + " offset " + std::to_string(off) +
                              " lies outside the speech block",
                          block + 4 + 4 * i);
        bool terminated = false;
        for (size_t k = block + off; k < block + s; ++k)
            if (image[k] == 0) {
                terminated = true;
                break;
            }
        if (!terminated)
            return c.fail("speech text " + std::to_string(i) + " has no terminating zero inside the speech block",
                          block + off);
    }
    return true;
}

}  // namespace playtune
