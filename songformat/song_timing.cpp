#include "songformat/song_timing.h"

#include <algorithm>
#include <vector>

#include "songformat/tick_frames.h"

namespace playtune {

namespace {

// Exact frame counts are rationals over division x 10000; their numerators
// (ticks x microseconds x 441, summed over the song) need more than 64 bits.
using Wide = unsigned __int128;
using SignedWide = __int128;

constexpr uint32_t kMaxMidiDivision = 0x7FFF;
constexpr uint32_t kMaxSearch = 1024;  // ticks tried on either side of a gap's estimate

// Every tick of the song that the image stores: the tempo records and the
// lanes of the channels that have notes (the only ones the image keeps).
template <typename Song, typename Visit>
void forEachLane(Song& song, Visit visit) {
    visit(song.tempos);
    for (auto& ch : song.channels) {
        if (ch.notes.empty()) continue;
        visit(ch.notes);
        visit(ch.programs);
        visit(ch.bends);
        for (auto& lane : ch.controllers) visit(lane);
    }
}

// The times at which the scheduler runs a tick, in order, each once.
std::vector<uint32_t> eventTimes(const SongData& song) {
    std::vector<uint32_t> times;
    forEachLane(song, [&](const auto& lane) {
        for (const auto& e : lane) times.push_back(e.tick);
    });
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// Moves every tick from[i] to to[i].
void remap(SongData& song, const std::vector<uint32_t>& from, const std::vector<uint32_t>& to) {
    forEachLane(song, [&](auto& lane) {
        for (auto& e : lane) e.tick = to[size_t(std::lower_bound(from.begin(), from.end(), e.tick) - from.begin())];
    });
}

// Whether every lane's gaps (the first one counted from 0) fit 24 bits.
bool gapsFit(const SongData& song) {
    bool fit = true;
    forEachLane(song, [&](const auto& lane) {
        uint32_t previous = 0;
        for (const auto& e : lane) {
            fit = fit && e.tick - previous <= kMaxLaneGap;
            previous = e.tick;
        }
    });
    return fit;
}

// The MIDI side of the song: per event time, the exact frames since the
// first one (numerators over division x 10000) and the scheduler's
// tempoFactor in force after that time's tempo records.
struct Timeline {
    std::vector<uint32_t> times;
    std::vector<Wide> exact;
    std::vector<uint32_t> factors;
};

Timeline timeline(const SongData& song) {
    Timeline t;
    t.times = eventTimes(song);
    uint32_t us = kDefaultUsPerQuarter;
    size_t record = 0;
    Wide sum = 0;
    for (size_t k = 0; k < t.times.size(); ++k) {
        if (k > 0) sum += Wide(t.times[k] - t.times[k - 1]) * us * kTempoFrameFactor;
        while (record < song.tempos.size() && song.tempos[record].tick == t.times[k])
            us = song.tempos[record++].usPerQuarter;
        t.exact.push_back(sum);
        t.factors.push_back(tempoFactorOf(us));
    }
    return t;
}

struct Placement {
    std::vector<uint32_t> ticks;  // image tick of each event time
    Wide maxError = 0;            // over division x 10000
};

Wide distance(SignedWide a) { return Wide(a < 0 ? -a : a); }

// Places each time at the image tick whose frame, as the scheduler counts it
// from the first tick, lies nearest the exact one. Nothing when a tick would
// pass the last usable one.
std::optional<Placement> place(const Timeline& t, uint32_t division, uint32_t scale) {
    Placement out;
    if (t.times.empty()) return out;
    const uint64_t first = uint64_t(t.times[0]) * scale;
    if (first > kLastTick) return std::nullopt;
    out.ticks.push_back(uint32_t(first));
    const SignedWide den = SignedWide(division) * kTickDivisorFactor;
    const uint32_t divisor = tickDivisorOf(division * scale);
    uint32_t acc = 0;  // the player's remainder sum, as it stands after each placed time
    uint64_t frame = 0;
    for (size_t k = 1; k < t.times.size(); ++k) {
        const uint32_t previous = out.ticks.back();
        const uint32_t factor = t.factors[k - 1];
        const SignedWide need = SignedWide(t.exact[k]) - SignedWide(frame) * den;
        // A tick's frames are factor / divisor; the gap that truncates to the
        // frames needed may still miss by the carry of the remainders, so the
        // search spans a frame's worth of ticks on either side of it.
        Wide guess = uint64_t(t.times[k] - t.times[k - 1]) * scale, reach = 0;
        if (factor != 0) {
            guess = need > 0 ? Wide(need) * divisor / (Wide(den) * factor) : 0;
            reach = std::min<Wide>(kMaxSearch, divisor / factor);
        }
        const Wide room = kLastTick - previous;
        const Wide lowest = std::max<Wide>(1, guess > reach + 1 ? guess - reach - 1 : 0);
        if (lowest > room) return std::nullopt;
        uint32_t bestGap = 0, bestFrames = 0, bestAcc = 0;
        Wide bestError = 0;
        for (Wide gap = lowest; gap <= std::min(room, guess + reach + 2); ++gap) {
            uint32_t gapAcc = acc;
            const uint32_t frames = tickGapFrames(uint32_t(gap), factor, divisor, gapAcc);
            const Wide error = distance(SignedWide(frame + frames) * den - SignedWide(t.exact[k]));
            if (bestGap == 0 || error < bestError)
                bestGap = uint32_t(gap), bestFrames = frames, bestAcc = gapAcc, bestError = error;
        }
        frame += bestFrames;
        acc = bestAcc;
        out.ticks.push_back(previous + bestGap);
        out.maxError = std::max(out.maxError, bestError);
    }
    return out;
}

struct Solution {
    uint32_t scale;
    Placement placement;
};

// Scales from 3 up are odd: ticksPerQuarter then keeps the division's power
// of two, so that tracing an image back finds the song's own division rather
// than half of it when its events all lie on even ticks. 2 stays: 1 would
// halve the resolution, and at 1 the corrections are whole MIDI ticks.
uint32_t oddScale(uint32_t scale) { return scale >= 3 ? (scale - 1) | 1 : scale; }

// The largest scale whose unplaced ticks fit the image; 0 when none does.
uint32_t largestScale(const SongData& song, const Timeline& t) {
    const uint32_t division = song.ticksPerQuarter;
    if (division == 0 || division > kMaxMidiDivision) return 0;
    uint32_t scale = 0xFFFFFFFFu / (division * kTickDivisorFactor);  // tickDivisor stays a 32-bit number
    if (t.times.empty()) scale = 1;                                  // nothing to place
    uint32_t widest = 0;
    forEachLane(song, [&](const auto& lane) {
        uint32_t previous = 0;
        for (const auto& e : lane) widest = std::max(widest, e.tick - previous), previous = e.tick;
    });
    if (widest > 0) scale = std::min(scale, kMaxLaneGap / widest);
    if (!t.times.empty() && t.times.back() > 0) scale = std::min(scale, kLastTick / t.times.back());
    return oddScale(scale);
}

uint32_t smallerScale(uint32_t scale) { return oddScale(scale - std::max<uint32_t>(1, scale / 32)); }

// The largest scale whose placed ticks fit the image.
std::optional<Solution> solve(const SongData& song, const Timeline& t) {
    const uint32_t division = song.ticksPerQuarter;
    uint32_t scale = largestScale(song, t);
    // The corrections can stretch a gap a little past the estimate: step down until it fits.
    for (; scale > 0; scale = smallerScale(scale)) {
        if (std::optional<Placement> p = place(t, division, scale)) {
            SongData placed = song;
            remap(placed, t.times, p->ticks);
            if (gapsFit(placed)) return Solution{scale, std::move(*p)};
        }
    }
    return std::nullopt;
}

// Whether solve, starting from largest, tries scale at all.
bool triesScale(uint32_t largest, uint32_t scale) {
    while (largest > scale) largest = smallerScale(largest);
    return largest == scale;
}

}  // namespace

std::optional<SongTiming> placeSongTimes(SongData& song) {
    const Timeline t = timeline(song);
    const std::optional<Solution> s = solve(song, t);
    if (!s) return std::nullopt;
    const uint32_t division = song.ticksPerQuarter;
    remap(song, t.times, s->placement.ticks);
    song.ticksPerQuarter = division * s->scale;
    return SongTiming{s->scale, double(s->placement.maxError) / (double(division) * kTickDivisorFactor)};
}

uint32_t MidiTimes::midiTick(uint32_t imageTick) const {
    return midiTicks[size_t(std::lower_bound(imageTicks.begin(), imageTicks.end(), imageTick) - imageTicks.begin())];
}

std::optional<MidiTimes> recoverMidiTimes(const SongData& image) {
    const uint32_t ticksPerQuarter = image.ticksPerQuarter;
    if (ticksPerQuarter == 0 || ticksPerQuarter > 0xFFFFFFFFu / kTickDivisorFactor) return std::nullopt;
    const std::vector<uint32_t> times = eventTimes(image);
    // The coarsest division that gives these exact bytes: the corrections move a
    // time by less than half a MIDI tick from the previous time's, so rounding
    // each gap over K undoes them.
    for (uint32_t division = 1; division <= std::min(ticksPerQuarter, kMaxMidiDivision); ++division) {
        if (ticksPerQuarter % division != 0) continue;
        const uint32_t scale = ticksPerQuarter / division;
        if (!times.empty() && times[0] % scale != 0) continue;
        std::vector<uint32_t> midi;
        for (size_t k = 0; k < times.size(); ++k)
            midi.push_back(k == 0 ? times[0] / scale
                                  : midi.back() + std::max<uint32_t>(1, (times[k] - times[k - 1] + scale / 2) / scale));
        SongData candidate = image;
        remap(candidate, times, midi);
        candidate.ticksPerQuarter = division;
        const Timeline t = timeline(candidate);
        if (!triesScale(largestScale(candidate, t), scale)) continue;  // the compiler would not take this scale
        const std::optional<Solution> s = solve(candidate, t);
        if (s && s->scale == scale && s->placement.ticks == times) return MidiTimes{division, times, t.times};
    }
    return std::nullopt;
}

}  // namespace playtune
