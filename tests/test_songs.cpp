// The embedded songs: the shape both revisions share and where B departs
// from A, their harmony read from the notes, and listening checks on renders
// (loudness, clipping, the top end's share of the energy, the spread between
// quiet and loud sections, every channel heard alone, the singer's formants).
// Renders cover the whole song once per image and short windows for the solo
// checks, so the file runs in well under a minute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "player/player.h"
#include "player/sound_port.h"
#include "songformat/song_image.h"
#include "songs/songs.h"
#include "synth/engine/engine.h"
#include "synth/voice/dsp.h"

using namespace playtune;

namespace {

constexpr double kRate = 44100.0;
constexpr double kBarSeconds = 4 * 0.371519;  // 4/4 at 371519 us per quarter

struct NoDevice final : SoundPort {
    bool open(RenderCallback, void*, void*) override { return true; }
    void close() override {}
    uint32_t position() override { return 0; }
    void setVolume(float) override {}
};

// Renders the first `frames` frames of a song through a new player on
// `engine`, hearing only the channels in `audible`.
std::vector<float> renderOn(Engine& engine, EmbeddedImage img, uint64_t frames, uint32_t audible = 0xFFFF) {
    auto player = std::make_unique<PlayerState>();
    NoDevice sound;
    EXPECT_TRUE(openPlayer(*player, img.data, engine, sound, nullptr));
    engine.audibleChannels = audible;
    playSong(*player);
    std::vector<float> out(frames * 2);
    for (uint64_t done = 0; done < frames;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(4096, frames - done));
        renderPlayer(player.get(), out.data() + done * 2, n);
        done += n;
    }
    stopSong(*player);
    closePlayer(*player);
    return out;
}

// The same on a new engine. Fixed seed: the same frames on every run.
std::vector<float> render(EmbeddedImage img, uint64_t frames, uint32_t audible = 0xFFFF) {
    auto engine = std::make_unique<Engine>();
    engine->seeds = {true, 12345};
    return renderOn(*engine, img, frames, audible);
}

uint64_t framesAt(double bars) { return uint64_t(bars * kBarSeconds * kRate); }

double rmsDb(const std::vector<float>& s, uint64_t fromFrame, uint64_t toFrame) {
    double sum = 0;
    for (uint64_t i = fromFrame * 2; i < toFrame * 2; ++i) sum += double(s[i]) * s[i];
    return 10 * std::log10(sum / double((toFrame - fromFrame) * 2) + 1e-30);
}

// Integrated loudness after ITU-R BS.1770-4: K-weighting (its two biquads
// derived for 44.1 kHz), 400 ms blocks every 100 ms, absolute gate -70 LUFS,
// relative gate 10 LU below the mean of the blocks that pass it.
double integratedLufs(const std::vector<float>& s) {
    struct Biquad {
        double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
        double run(double x) {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    const double pi = 3.14159265358979323846;
    double K = std::tan(pi * 1681.974450955533 / kRate);
    const double Vh = std::pow(10.0, 3.999843853973347 / 20), Vb = std::pow(Vh, 0.4996667741545416);
    double Q = 0.7071752369554196, a0 = 1 + K / Q + K * K;
    const Biquad shelf{(Vh + Vb * K / Q + K * K) / a0, 2 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0,
                       2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0};
    K = std::tan(pi * 38.13547087602444 / kRate);
    Q = 0.5003270373238773;
    a0 = 1 + K / Q + K * K;
    const Biquad highPass{1, -2, 1, 2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0};

    const size_t frames = s.size() / 2;
    std::vector<double> power(frames);  // K-weighted left^2 + right^2
    for (int side = 0; side < 2; ++side) {
        Biquad f1 = shelf, f2 = highPass;
        for (size_t i = 0; i < frames; ++i) {
            const double y = f2.run(f1.run(s[2 * i + side]));
            power[i] += y * y;
        }
    }
    const size_t hop = size_t(kRate / 10), block = 4 * hop;
    std::vector<double> blocks;
    double acc = 0;
    for (size_t i = 0; i < block && i < frames; ++i) acc += power[i];
    for (size_t start = 0; start + block <= frames; start += hop) {
        if (start > 0) {
            for (size_t i = start - hop; i < start; ++i) acc -= power[i];
            for (size_t i = start + block - hop; i < start + block; ++i) acc += power[i];
        }
        blocks.push_back(acc / double(block));
    }
    auto loud = [](double p) { return -0.691 + 10 * std::log10(p); };
    auto gatedMean = [&](double gate) {
        double sum = 0;
        size_t n = 0;
        for (double p : blocks)
            if (p > 0 && loud(p) > gate) sum += p, ++n;
        return n ? sum / double(n) : 0.0;
    };
    const double relativeGate = loud(gatedMean(-70.0)) - 10.0;
    return loud(gatedMean(relativeGate));
}

// Share of the total energy between loHz and hiHz, in dB, for each band: the
// mono sum through Hann-windowed FFTs of 4096 samples with half overlap, the
// power spectra averaged over the whole render.
struct Band {
    double loHz, hiHz;
};
std::vector<double> bandSharesDb(const std::vector<float>& s, const std::vector<Band>& bands) {
    constexpr size_t n = 4096;
    const double pi = 3.14159265358979323846;
    std::vector<double> hann(n), power(n / 2 + 1, 0.0);
    for (size_t i = 0; i < n; ++i) hann[i] = 0.5 - 0.5 * std::cos(2 * pi * double(i) / double(n - 1));
    std::vector<double> re(n), im(n);
    for (size_t start = 0; start + n <= s.size() / 2; start += n / 2) {
        for (size_t i = 0; i < n; ++i) {
            re[i] = 0.5 * (double(s[2 * (start + i)]) + s[2 * (start + i) + 1]) * hann[i];
            im[i] = 0;
        }
        // iterative radix-2 FFT: bit-reversed order, then butterflies
        for (size_t i = 1, j = 0; i < n; ++i) {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j |= bit;
            if (i < j) std::swap(re[i], re[j]), std::swap(im[i], im[j]);
        }
        for (size_t len = 2; len <= n; len <<= 1) {
            const double angle = -2 * pi / double(len);
            for (size_t i = 0; i < n; i += len)
                for (size_t k = 0; k < len / 2; ++k) {
                    const double wr = std::cos(angle * double(k)), wi = std::sin(angle * double(k));
                    const size_t a = i + k, b = a + len / 2;
                    const double xr = re[b] * wr - im[b] * wi, xi = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - xr, im[b] = im[a] - xi;
                    re[a] += xr, im[a] += xi;
                }
        }
        for (size_t k = 0; k <= n / 2; ++k) power[k] += re[k] * re[k] + im[k] * im[k];
    }
    double total = 0;
    for (double p : power) total += p;
    std::vector<double> shares;
    for (const Band& band : bands) {
        double sum = 0;
        for (size_t k = 0; k <= n / 2; ++k) {
            const double hz = double(k) * kRate / double(n);
            if (hz >= band.loHz && hz < band.hiHz) sum += power[k];
        }
        shares.push_back(10 * std::log10(sum / total + 1e-30));
    }
    return shares;
}

// The spread between the 10th and the 90th percentile of the RMS of 400 ms
// blocks of the mono sum, in dB; blocks below -70 dBFS (the silent tail) are
// left out.
double rmsSpreadDb(const std::vector<float>& s) {
    const size_t block = size_t(0.4 * kRate);
    std::vector<double> levels;
    for (size_t start = 0; start + block <= s.size() / 2; start += block) {
        double sum = 0;
        for (size_t i = start; i < start + block; ++i) {
            const double m = 0.5 * (double(s[2 * i]) + s[2 * i + 1]);
            sum += m * m;
        }
        const double db = 10 * std::log10(sum / double(block) + 1e-30);
        if (db > -70) levels.push_back(db);
    }
    std::sort(levels.begin(), levels.end());
    return levels[levels.size() * 9 / 10] - levels[levels.size() / 10];
}

struct Images {
    SongLayout a, b;
    Images() {
        EXPECT_TRUE(parseSongImage(songImageA().data, a));
        EXPECT_TRUE(parseSongImage(songImageB().data, b));
    }
};

// Every record of a lane: its tick and its values (the lane stores each
// value as a change from the record before).
struct Record {
    uint32_t tick;
    uint8_t a, b;
    bool operator==(const Record&) const = default;
};
std::vector<Record> laneRecords(const LaneLocation& lane, int laneIndex) {
    const bool twoValues = laneIndex == kNoteLane || laneIndex == kBendLane;
    std::vector<Record> out;
    uint32_t now = 0;
    uint8_t a = 0, b = 0;
    for (uint32_t i = 0; i < lane.count; ++i) {
        now += readTime24(lane.data + i, lane.count);
        a = uint8_t(a + lane.data[3 * lane.count + i]);
        if (twoValues) b = uint8_t(b + lane.data[4 * lane.count + i]);
        out.push_back({now, a, b});
    }
    return out;
}

// The notes of a channel as (key, first tick, tick of its note off).
struct Note {
    int key;
    uint32_t on, off;
};
std::vector<Note> notesOf(const SongLayout& L, int channel) {
    std::vector<Note> notes;
    std::vector<size_t> open(128, SIZE_MAX);
    for (const Record& r : laneRecords(L.channels[channel].lanes[kNoteLane], kNoteLane)) {
        if (r.b > 0) {
            open[r.a & 127] = notes.size();
            notes.push_back({r.a, r.tick, UINT32_MAX});
        } else if (open[r.a & 127] != SIZE_MAX) {
            notes[open[r.a & 127]].off = r.tick;
            open[r.a & 127] = SIZE_MAX;
        }
    }
    return notes;
}

}  // namespace

TEST(SongShape, BothRevisionsShareTempoGlobalsPatchesAndText) {
    Images im;
    for (const SongLayout* L : {&im.a, &im.b}) {
        EXPECT_EQ(L->ticksPerQuarter, 128u);
        ASSERT_EQ(L->tempoCount, 1u);
        // one record, column-wise: 3 time bytes, a 4-byte tempo, 3 signature bytes
        EXPECT_EQ(readTime24(L->tempoTrack, 1), 0u);
        EXPECT_EQ(readWord(L->tempoTrack + 3), 371519u);
        EXPECT_EQ(L->tempoTrack[7], 4);
        EXPECT_EQ(L->tempoTrack[8], 4);
        ASSERT_EQ(L->globalsSize, 22u);
        const uint8_t expected[22] = {42, 112, 32, 63, 100, 80, 62, 66,  0, 0,  64,
                                      0,  100, 1,  1,  0,   2,  88, 127, 0, 40, 64};
        EXPECT_EQ(std::memcmp(L->globals, expected, 22), 0);
        // 16 patches: program c's offset table entry leads to a patch inside the map
        for (uint32_t c = 0; c < 16; ++c) EXPECT_LT(readWord(L->patchMap + 4 * c), L->patchMapSize);
        EXPECT_EQ(readWord(L->patchMap), 64u);
        for (int c = 0; c < 16; ++c) {
            const auto& lanes = L->channels[c].lanes;
            EXPECT_GT(lanes[kNoteLane].count, 0u) << "channel " << c;
            ASSERT_GE(lanes[kProgramLane].count, 1u);
            EXPECT_EQ(readTime24(lanes[kProgramLane].data, lanes[kProgramLane].count), 0u);
            EXPECT_EQ(lanes[kProgramLane].data[3 * lanes[kProgramLane].count], c) << "channel " << c;
        }
        ASSERT_NE(L->speechTexts[0], nullptr);
        const size_t len = std::strlen(L->speechTexts[0]);
        EXPECT_GE(len, 40u);
        EXPECT_LE(len, 80u);
        // the controllers that set speed and formants on the singing channel
        EXPECT_GT(L->channels[15].lanes[kControllerLane1 + 3].count, 0u);
        EXPECT_GT(L->channels[15].lanes[kControllerLane1 + 4].count, 0u);
    }
    EXPECT_EQ(im.a.patchMapSize, im.b.patchMapSize);
    EXPECT_EQ(std::memcmp(im.a.patchMap, im.b.patchMap, im.a.patchMapSize), 0);
    EXPECT_STREQ(im.a.speechTexts[0], im.b.speechTexts[0]);
}

// Song B is song A revised from its second verse on (another drum groove
// there, a bell counter-melody in the last two choruses, new chords under the
// last one): every lane is the same up to that bar, and the revised parts
// differ after it.
TEST(SongShape, RevisionBRevisesTheSongFromTheSecondVerseOn) {
    Images im;
    EXPECT_EQ(im.b.songLength, im.a.songLength);
    const uint32_t verse2 = 80 * 4 * im.a.ticksPerQuarter;
    auto before = [&](std::vector<Record> r) {
        r.erase(std::find_if(r.begin(), r.end(), [&](const Record& x) { return x.tick >= verse2; }), r.end());
        return r;
    };
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < kLaneCount; ++k) {
            const auto ra = laneRecords(im.a.channels[c].lanes[k], k), rb = laneRecords(im.b.channels[c].lanes[k], k);
            EXPECT_TRUE(before(ra) == before(rb)) << "channel " << c << " lane " << k;
        }
    const struct {
        int channel;
        const char* what;
    } revised[] = {{0, "kick"}, {1, "snare"}, {2, "hat"}, {3, "bass"}, {4, "pad"}, {8, "bell"}};
    for (const auto& r : revised)
        EXPECT_FALSE(laneRecords(im.a.channels[r.channel].lanes[kNoteLane], kNoteLane) ==
                     laneRecords(im.b.channels[r.channel].lanes[kNoteLane], kNoteLane))
            << r.what;
}

// The baseline lanes and the processor's wider ones give the same bits: both
// songs' first minute, 25 to 32 voices sounding most of the time.
TEST(SongRender, EverySimdSetGivesTheSameBits) {
    // The baseline always, the processor's own set where it is wider; each
    // render asserts the set its engine ran with.
    std::vector<SimdSet> sets = {SimdSet::kBaseline};
    if (processorSimdSet() != SimdSet::kBaseline) sets.push_back(processorSimdSet());
    for (EmbeddedImage img : {songImageA(), songImageB()}) {
        const uint64_t frames = uint64_t(60 * kRate);
        std::vector<std::vector<float>> renders;
        for (SimdSet set : sets) {
            auto engine = std::make_unique<Engine>();
            engine->seeds = {true, 12345};
            engine->baselineSimd = set == SimdSet::kBaseline;
            renders.push_back(renderOn(*engine, img, frames));
            EXPECT_EQ(engine->s.simd, set);
        }
        for (size_t k = 1; k < renders.size(); ++k) {
            ASSERT_EQ(renders[k].size(), renders[0].size());
            EXPECT_EQ(std::memcmp(renders[k].data(), renders[0].data(), renders[0].size() * sizeof(float)), 0)
                << "SIMD set " << int(sets[k]) << " against the baseline";
        }
    }
    if (sets.size() == 1) GTEST_SKIP() << "this processor has only the baseline lanes: nothing to compare with";
}

// A player opened on an engine that has played re-initialises it after its
// delay lines, rings and reverb have been written: it must sound as a new one.
TEST(SongRender, AnEngineThatHasPlayedStartsAgainFromSilence) {
    const uint64_t frames = uint64_t(20 * kRate);
    auto engine = std::make_unique<Engine>();
    engine->seeds = {true, 12345};
    const std::vector<float> first = renderOn(*engine, songImageA(), frames);
    const std::vector<float> again = renderOn(*engine, songImageA(), frames);
    EXPECT_EQ(std::memcmp(first.data(), again.data(), frames * 2 * sizeof(float)), 0);
}

TEST(SongRender, WholeSongsAreFiniteLoudEnoughBarelyClipAndBreathe) {
    for (EmbeddedImage img : {songImageA(), songImageB()}) {
        SongLayout L;
        ASSERT_TRUE(parseSongImage(img.data, L));
        const auto s = render(img, framesAt(double(L.songLength) / 512.0) + uint64_t(3 * kRate));
        size_t bad = 0;
        for (float x : s) bad += !std::isfinite(x);
        ASSERT_EQ(bad, 0u);
        std::vector<int16_t> pcm(s.size());
        convertToPcm16(s.data(), pcm.data(), uint32_t(s.size() * 2), 32768.0f);
        const size_t clamped =
            size_t(std::count_if(pcm.begin(), pcm.end(), [](int16_t v) { return v == 32600 || v == -32600; }));
        EXPECT_LT(double(clamped), 1e-4 * double(pcm.size())) << clamped << " samples at the clamp";
        const double lufs = integratedLufs(s);
        std::printf("song %s: %.2f LUFS, %zu of %zu samples at the clamp\n", img.data == songImageA().data ? "A" : "B",
                    lufs, clamped, pcm.size());
        EXPECT_GE(lufs, -16.0);
        EXPECT_LE(lufs, -10.0);

        // a gentle top end: the two top octaves carry little of the energy
        struct TopLimit {
            Band band;
            double maxDb;
        };
        const TopLimit limits[] = {{{6000, 12000}, -20.0}, {{12000, 20000}, -24.0}};
        std::vector<Band> bands;
        for (const TopLimit& l : limits) bands.push_back(l.band);
        const auto shares = bandSharesDb(s, bands);
        for (size_t i = 0; i < bands.size(); ++i) {
            std::printf("  %g..%g Hz: %.1f dB of the energy\n", bands[i].loHz, bands[i].hiHz, shares[i]);
            EXPECT_LE(shares[i], limits[i].maxDb) << bands[i].loHz << ".." << bands[i].hiHz << " Hz";
        }
        // and sections that breathe: the quiet parts sit well below the loud ones
        const double spread = rmsSpreadDb(s);
        std::printf("  400 ms RMS, 10..90 %% spread: %.1f dB\n", spread);
        EXPECT_GE(spread, 6.0);
    }
}

TEST(SongRender, EveryChannelIsHeardWhenSoloed) {
    struct Window {
        int channel;
        double fromBar, toBar;  // bars counted from 0, where the part plays
    };
    const Window windows[] = {
        {0, 16, 24}, {1, 16, 24}, {2, 16, 24},  {3, 16, 24}, {4, 0, 8},    {5, 16, 24}, {6, 4, 8},    {7, 40, 48},
        {8, 0, 8},   {9, 16, 24}, {10, 24, 32}, {11, 6, 8},  {12, 16, 24}, {13, 0, 8},  {14, 16, 18}, {15, 40, 48},
    };
    for (const Window& w : windows) {
        const auto s = render(songImageA(), framesAt(w.toBar), 1u << w.channel);
        // silent before its part enters would be fine; heard within it is the point
        const double level = rmsDb(s, framesAt(w.fromBar), framesAt(w.toBar));
        std::printf("channel %2d alone, bars %g..%g: %.1f dB RMS\n", w.channel, w.fromBar + 1, w.toBar, level);
        EXPECT_GT(level, -40.0) << "channel " << w.channel;
    }
    // and the mask works: channel 15 alone is silent where it does not sing
    const auto quiet = render(songImageA(), framesAt(8), 1u << 15);
    EXPECT_LT(rmsDb(quiet, 0, framesAt(8)), -90.0);
}

TEST(SongRender, TheSingersFormantsMove) {
    // Channel 15 alone through the first chorus: the spectral centroid of its
    // voiced 46 ms windows (within 20 dB of the loudest) moves with the phonemes.
    const double from = 40, to = 48;
    const auto s = render(songImageA(), framesAt(to), 1u << 15);
    const size_t n = 2048;
    const int lowBin = int(600.0 * n / kRate), highBin = int(4000.0 * n / kRate);
    std::vector<double> cosT(n), sinT(n), hann(n);
    for (size_t i = 0; i < n; ++i) {
        cosT[i] = std::cos(2 * M_PI * double(i) / n);
        sinT[i] = std::sin(2 * M_PI * double(i) / n);
        hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / n);
    }
    std::vector<double> centroids, levels;
    std::vector<double> x(n);
    for (uint64_t start = framesAt(from); start + n <= framesAt(to); start += n) {
        double energy = 0;
        for (size_t i = 0; i < n; ++i) {
            x[i] = 0.5 * (double(s[2 * (start + i)]) + s[2 * (start + i) + 1]) * hann[i];
            energy += x[i] * x[i];
        }
        double num = 0, den = 0;
        for (int k = lowBin; k <= highBin; ++k) {
            double re = 0, im = 0;
            for (size_t i = 0; i < n; ++i) {
                const size_t j = (size_t(k) * i) % n;
                re += x[i] * cosT[j];
                im -= x[i] * sinT[j];
            }
            const double mag = re * re + im * im;
            num += mag * (k * kRate / n);
            den += mag;
        }
        levels.push_back(energy);
        centroids.push_back(den > 0 ? num / den : 0);
    }
    const double loudest = *std::max_element(levels.begin(), levels.end());
    std::vector<double> voiced;
    for (size_t i = 0; i < levels.size(); ++i)
        if (levels[i] > 0.01 * loudest) voiced.push_back(centroids[i]);
    std::printf("singer: %zu of %zu windows voiced\n", voiced.size(), levels.size());
    ASSERT_GE(voiced.size(), 60u) << "the singer should sound through most of the chorus";
    std::sort(voiced.begin(), voiced.end());
    const double low = voiced[voiced.size() / 10], high = voiced[voiced.size() * 9 / 10];
    std::printf("singer's centroid 600..4000 Hz: 10th percentile %.0f Hz, 90th %.0f Hz\n", low, high);
    EXPECT_GT(high - low, 300.0) << "centroid 10th percentile " << low << " Hz, 90th " << high << " Hz";
}

// The harmony, read from the images' notes. Each bar's chord is the triad the
// pad holds; the lowest pitched note sounding at its downbeat is the chord's
// root, in every bar of both songs. And no two notes of the sustained parts
// (pad, strings, arpeggio) a semitone apart sound within the same beat.
TEST(SongScore, TheBassIsOnTheRootsAndTheSustainedPartsNeverRubASemitone) {
    constexpr int kPad = 4;
    const int pitched[] = {3, 4, 5, 6, 7, 8, 10, 12, 13};  // no drums, riser, cymbal or singer
    const int sustained[] = {4, 5, 6};
    auto triadRoot = [](const std::vector<int>& pcs) {
        for (int r : pcs) {
            auto has = [&](int i) { return std::find(pcs.begin(), pcs.end(), (r + i) % 12) != pcs.end(); };
            if (pcs.size() == 3 && has(7) && (has(3) || has(4))) return r;
        }
        return -1;
    };
    Images im;
    for (const SongLayout* L : {&im.a, &im.b}) {
        const uint32_t beat = L->ticksPerQuarter, bar = 4 * beat;
        std::vector<Note> all, held;
        for (int c : pitched)
            for (const Note& n : notesOf(*L, c)) all.push_back(n);
        for (int c : sustained)
            for (const Note& n : notesOf(*L, c)) held.push_back(n);
        const std::vector<Note> pad = notesOf(*L, kPad);

        int chordBars = 0, onRoot = 0;
        std::string offRoot;  // the first bars whose lowest note is not the root
        for (uint32_t t = 0; t < L->songLength; t += bar) {
            std::vector<int> pcs;
            for (const Note& n : pad)
                if (n.on < t + bar && n.off > t && std::find(pcs.begin(), pcs.end(), n.key % 12) == pcs.end())
                    pcs.push_back(n.key % 12);
            const int root = triadRoot(pcs);
            int lowest = 128;
            for (const Note& n : all)
                if (n.on <= t && t < n.off) lowest = std::min(lowest, n.key);
            if (root < 0 || lowest == 128) continue;
            ++chordBars;
            onRoot += lowest % 12 == root;
            if (lowest % 12 != root && offRoot.size() < 40) {
                offRoot += ' ';
                offRoot += std::to_string(t / bar + 1);
            }
        }
        int clashes = 0;
        for (uint32_t t = 0; t < L->songLength; t += beat) {
            std::vector<int> keys;
            for (const Note& n : held)
                if (n.on < t + beat && n.off > t) keys.push_back(n.key);
            bool clash = false;
            for (int x : keys)
                for (int y : keys) clash |= (x - y + 120) % 12 == 1;
            clashes += clash;
        }
        std::printf("song %s: bass on the root in %d of %d chord bars, %d beats with a semitone clash\n",
                    L == &im.a ? "A" : "B", onRoot, chordBars, clashes);
        EXPECT_GE(chordBars, 150) << "the pad should name a chord in nearly every bar";
        EXPECT_EQ(onRoot, chordBars) << "bars off the root:" << offRoot;
        EXPECT_EQ(clashes, 0);
    }
}
