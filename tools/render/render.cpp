// playtune-render: renders a song offline through exactly the player's path
// (open, play, then render requests) and writes the frames.
#include <CLI/CLI.hpp>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "player/player.h"
#include "player/offline_sound.h"
#include "synth/engine/engine.h"
#include "synth/voice/dsp.h"
#include "tools/common/command_line.h"
#include "tools/common/song_source.h"

using namespace playtune;

namespace {

constexpr const char* kProgram = "playtune-render";
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kTailFrames = 5 * kSampleRate;
constexpr uint32_t kRequestFrames = 4096;  // any size gives the same frames

int fail(const std::string& msg, int code = 2) {
    std::fprintf(stderr, "%s: %s\n", kProgram, msg.c_str());
    return code;
}

// libsndfile writing into memory, so a WAV can go to a pipe or be renamed into place whole.
struct MemoryFile {
    std::vector<unsigned char> bytes;
    sf_count_t pos = 0;
};
sf_count_t vLength(void* u) { return sf_count_t(static_cast<MemoryFile*>(u)->bytes.size()); }
sf_count_t vSeek(sf_count_t off, int whence, void* u) {
    auto* m = static_cast<MemoryFile*>(u);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : sf_count_t(m->bytes.size());
    m->pos = base + off;
    return m->pos;
}
sf_count_t vRead(void* ptr, sf_count_t count, void* u) {
    auto* m = static_cast<MemoryFile*>(u);
    sf_count_t avail = std::max<sf_count_t>(0, sf_count_t(m->bytes.size()) - m->pos);
    sf_count_t n = std::min(count, avail);
    std::memcpy(ptr, m->bytes.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t vWrite(const void* ptr, sf_count_t count, void* u) {
    auto* m = static_cast<MemoryFile*>(u);
    if (size_t(m->pos + count) > m->bytes.size()) m->bytes.resize(size_t(m->pos + count));
    std::memcpy(m->bytes.data() + m->pos, ptr, size_t(count));
    m->pos += count;
    return count;
}
sf_count_t vTell(void* u) { return static_cast<MemoryFile*>(u)->pos; }

bool encodeWav(const std::vector<float>& frames, bool pcm16, std::vector<unsigned char>& out, std::string& error) {
    MemoryFile mem;
    SF_VIRTUAL_IO io{vLength, vSeek, vRead, vWrite, vTell};
    SF_INFO info{};
    info.samplerate = int(kSampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &mem);
    if (!f) {
        error = std::string("cannot encode WAV: ") + sf_strerror(nullptr);
        return false;
    }
    sf_count_t items = sf_count_t(frames.size());
    sf_count_t written;
    if (pcm16) {
        // Exactly what the sound output would write: convertToPcm16 at full volume.
        std::vector<int16_t> pcm(frames.size());
        convertToPcm16(frames.data(), pcm.data(), uint32_t(frames.size() * 2), 32768.0f);
        written = sf_write_short(f, pcm.data(), items);
    } else {
        written = sf_write_float(f, frames.data(), items);
    }
    sf_close(f);
    if (written != items) {
        error = "cannot encode WAV";
        return false;
    }
    out = std::move(mem.bytes);
    return true;
}

bool writeOutput(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error) {
    if (path == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            error = "cannot write to standard output";
            return false;
        }
        return true;
    }
    // Written under a temporary name and renamed, so a failure leaves no half-written file.
    const std::string tmp = path + ".part" + std::to_string(getpid());
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// "3", "0,9,15": channel numbers 0..15 as a bit set.
bool parseChannels(const std::string& list, uint32_t& mask, std::string& error) {
    mask = 0;
    size_t pos = 0;
    for (;;) {
        const size_t comma = list.find(',', pos);
        const std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (item.empty() || item.size() > 2 || item.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(item) > 15) {
            error = "'" + item + "' is not a channel number 0..15";
            return false;
        }
        mask |= 1u << std::stoi(item);
        if (comma == std::string::npos) return true;
        pos = comma + 1;
    }
}

struct EndWatch {
    uint64_t endFrame = 0;
    bool ended = false;
};

void onTick(PlayerState& p, void* user) {
    auto* w = static_cast<EndWatch*>(user);
    if (!w->ended && !p.playing.load()) {
        w->ended = true;
        w->endFrame = p.renderedFrames.load();
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Renders a song offline, bit-exact with the player, to a WAV or raw float file.", kProgram};
    SongChoice src;
    std::optional<uint64_t> frames;
    std::optional<double> seconds;
    std::optional<uint32_t> seed;
    std::string format, output, muteList, soloList;
    auto* songOpt = app.add_option("--song", src.song, "embedded song to render: a or b")
                        ->check(CLI::IsMember({"a", "b"}))
                        ->capture_default_str();
    app.add_option("--image", src.image, "song image file to render instead of an embedded song")
        ->excludes(songOpt);
    auto* framesOpt = app.add_option("--frames", frames, "length in frames (default: to the song's end plus 5 s)");
    app.add_option("--seconds", seconds, "length in seconds (default: to the song's end plus 5 s)")
        ->excludes(framesOpt)
        ->check(CLI::NonNegativeNumber);
    app.add_option("--seed", seed, "seed for every noise and random generator (default: the cycle counter)");
    app.add_option("--format", format, "wav16, wavf32 or f32 (default: from the output's extension; f32 for -)")
        ->check(CLI::IsMember({"wav16", "wavf32", "f32"}));
    auto* muteOpt = app.add_option("--mute", muteList, "channels 0..15 to leave out of the mix, e.g. 3,9");
    app.add_option("--solo", soloList, "channels 0..15 to hear alone, e.g. 15 (the others still run, muted)")
        ->excludes(muteOpt);
    app.add_option("-o,--output", output, "output file, or - for standard output")->required();
    if (int code = parseCommandLine(app, argc, argv, kProgram); code >= 0) return code;

    if (format.empty()) {
        auto ends = [&](const char* ext) {
            return output.size() >= std::strlen(ext) &&
                   output.compare(output.size() - std::strlen(ext), std::string::npos, ext) == 0;
        };
        if (output == "-" || ends(".f32") || ends(".raw")) format = "f32";
        else if (ends(".wav")) format = "wav16";
        else return fail("cannot tell the format from '" + output + "': use --format");
    }

    uint32_t audible = 0xFFFF;
    std::string error;
    if (!soloList.empty()) {
        uint32_t mask = 0;
        if (!parseChannels(soloList, mask, error)) return fail("--solo: " + error);
        audible = mask;
    } else if (!muteList.empty()) {
        uint32_t mask = 0;
        if (!parseChannels(muteList, mask, error)) return fail("--mute: " + error);
        audible = 0xFFFF & ~mask;
    }

    std::vector<uint8_t> image;
    if (!loadSong(src, image, error)) return fail(error);

    std::optional<uint64_t> length = frames;
    if (seconds) length = uint64_t(std::llround(*seconds * kSampleRate));

    auto engine = std::make_unique<Engine>();
    auto player = std::make_unique<PlayerState>();
    OfflineSound sound;
    if (seed) engine->seeds = {true, *seed};
    if (!openPlayer(*player, image.data(), *engine, sound, nullptr)) return fail("the song image does not parse");
    // Outside the engine state, so the resets of openPlayer and playSong keep it.
    engine->audibleChannels = audible;
    EndWatch watch;
    player->tickHook = onTick;
    player->tickHookUser = &watch;
    playSong(*player);

    const bool progress = isatty(STDERR_FILENO);
    std::vector<float> out;
    const auto start = std::chrono::steady_clock::now();
    uint64_t done = 0;
    for (;;) {
        uint64_t target = length ? *length : (watch.ended ? watch.endFrame + kTailFrames : UINT64_MAX);
        if (done >= target) break;
        const uint32_t n = uint32_t(std::min<uint64_t>(kRequestFrames, target - done));
        out.resize(size_t(done + n) * 2);
        renderPlayer(player.get(), out.data() + done * 2, n);
        done += n;
        if (progress && done % (kSampleRate * 2) < n)
            std::fprintf(stderr, "\r%s: %.1f s rendered", kProgram, double(done) / kSampleRate);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopSong(*player);
    closePlayer(*player);

    std::vector<unsigned char> bytes;
    if (format == "f32") {
        bytes.resize(out.size() * 4);
        std::memcpy(bytes.data(), out.data(), bytes.size());  // little-endian host
    } else if (!encodeWav(out, format == "wav16", bytes, error)) {
        return fail(error, 1);
    }
    if (!writeOutput(output, bytes, error)) return fail(error);
    if (progress) std::fprintf(stderr, "\n");
    std::fprintf(stderr, "%s: %llu frames (%.2f s), %.1fx real time\n", kProgram, (unsigned long long)done,
                 double(done) / kSampleRate, elapsed > 0 ? double(done) / kSampleRate / elapsed : 0.0);
    return 0;
}
