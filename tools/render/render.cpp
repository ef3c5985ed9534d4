// playtune-render: renders a song offline through exactly the player's path
// (open, play, then render requests) and streams the frames into the output
// as they are rendered, so memory does not grow with the song's length.
#include <CLI/CLI.hpp>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "synth/engine/engine.h"
#include "synth/voice/dsp.h"
#include "tools/common/command_line.h"
#include "songformat/output_file.h"
#include "tools/common/song_render.h"
#include "tools/common/song_source.h"
#include "player/song_trace.h"
#include "tools/render/progress_line.h"

using namespace playtune;

namespace {

constexpr const char* kProgram = "playtune-render";
// Two renders of one song give the same file unless --seed says otherwise
// (the players seed from the cycle counter; a render is meant to be repeatable).
constexpr uint32_t kDefaultSeed = 1;
// Every format but opus keeps this rate. Frame counts, --seconds and the progress line are all
// counted at it.
constexpr uint32_t kSampleRate = kRenderRate;
constexpr uint32_t kOpusRate = 48000;      // the nearest rate Opus takes
constexpr uint32_t kRequestFrames = 4096;  // any size gives the same frames
constexpr float kPcmGain = 32768.0f;       // the player's full volume

// Which sample type a format's encoder is fed.
enum class Samples { Float, Pcm16 };

// One row per output format: the extensions that pick it from the output path, the libsndfile
// format, the samples fed to it, the default quality and the output rate.
struct Format {
    const char* name;
    const char* extensions[2];
    int sndfile;  // 0: raw floats, no container
    Samples samples;
    int quality;  // lossy: the default of --quality 0..10; 0 here: lossless, no --quality
    uint32_t rate;
};

// The player's 16-bit samples go into every format but the two float ones.
constexpr Format kFormats[] = {
    {"wav16", {".wav", nullptr}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Samples::Pcm16, 0, kSampleRate},
    {"wavf32", {nullptr, nullptr}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, Samples::Float, 0, kSampleRate},
    {"f32", {".f32", ".raw"}, 0, Samples::Float, 0, kSampleRate},
    {"flac", {".flac", nullptr}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Samples::Pcm16, 0, kSampleRate},
    {"ogg", {".ogg", nullptr}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, Samples::Pcm16, 5, kSampleRate},
    {"opus", {".opus", nullptr}, SF_FORMAT_OGG | SF_FORMAT_OPUS, Samples::Pcm16, 3, kOpusRate},
    {"mp3", {".mp3", nullptr}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, Samples::Pcm16, 7, kSampleRate},
};

// Looks up --format's value. It returns nullptr for an unlisted name, though CLI::IsMember has
// already limited the choices.
const Format* formatNamed(const std::string& name) {
    for (const Format& f : kFormats)
        if (name == f.name) return &f;
    return nullptr;
}

// "-" is standard output and always gets raw floats. Otherwise the first matching extension wins,
// and the path must be longer than the extension, so a file named only ".wav" matches nothing.
// wavf32 has no extensions and is reached only through --format.
const Format* formatOfPath(const std::string& path) {
    if (path == "-") return formatNamed("f32");
    for (const Format& f : kFormats)
        for (const char* ext : f.extensions) {
            // An empty extension slot has length 0 and is skipped.
            const size_t n = ext ? std::strlen(ext) : 0;
            if (n && path.size() > n && path.compare(path.size() - n, n, ext) == 0) return &f;
        }
    return nullptr;
}

// Prints the message under the program's name and returns the code, so callers can write return
// fail(...).
int fail(const std::string& msg, int code) {
    std::fprintf(stderr, "%s: %s\n", kProgram, msg.c_str());
    return code;
}

// "3", "1,10,16": channel numbers 1..16, as musicians and sequencers count
// them, as a bit set of channel indices 0..15.
bool parseChannels(const std::string& list, uint32_t& mask, std::string& error) {
    mask = 0;
    size_t pos = 0;
    for (;;) {
        const size_t comma = list.find(',', pos);
        const std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        // Each item must be one or two digits in 1..16. An empty item, as from "3,,4" or a
        // trailing comma, fails. "1,10,16" sets bits 0, 9 and 15, giving mask 0x8201.
        if (item.empty() || item.size() > 2 || item.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(item) < 1 || std::stoi(item) > 16) {
            error = "'" + item + "' is not a channel number 1..16";
            return false;
        }
        mask |= 1u << (std::stoi(item) - 1);
        if (comma == std::string::npos) return true;
        pos = comma + 1;
    }
}

// A stop request (Ctrl-C, SIGTERM, hang-up) ends the render between two
// blocks, so the temporary file is removed before the process goes.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): a signal handler reaches only globals
volatile std::sig_atomic_t stopSignal = 0;
// Records which signal arrived. The render loop checks it before each block, and run raises it
// again after cleaning up.
void onStopSignal(int sig) { stopSignal = sig; }

// The encoder side: frames in the player's float format go in block by
// block and leave as the chosen format's samples.
class Encoder {
public:
    // Releases whatever finish did not, as on an error or a stop. finish clears file_, so the file
    // is never closed twice.
    ~Encoder() {
        if (file_) sf_close(file_);
        if (resampler_) soxr_delete(resampler_);
    }

    // Remembers the format and output for write. Raw floats (sndfile 0) need no encoder, so it
    // returns at once. Other formats open libsndfile on the output's descriptor as stereo at the
    // format's rate and set the bit-rate mode and quality. A resampler is made only when that rate
    // differs from kSampleRate, which only opus does.
    bool open(const Format& format, int quality, OutputFile& out, std::string& error) {
        format_ = &format;
        out_ = &out;
        if (!format.sndfile) return true;
        SF_INFO info{};
        info.samplerate = int(format.rate);
        info.channels = 2;
        info.format = format.sndfile;
        // SF_FALSE: libsndfile leaves the descriptor open, because it belongs to the OutputFile.
        file_ = sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE);
        if (!file_) {
            error = std::string("cannot encode ") + format.name + ": " + sf_strerror(nullptr);
            return false;
        }
        if (format.sndfile == (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III)) {
            // Variable bit rate: quality then sets the size, not a fixed rate.
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command(file_, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        }
        if (format.quality) {
            // Quality maps linearly: 10 gives level 0.0, 5 gives 0.5 and 0 gives 1.0.
            double level = 1.0 - quality / 10.0;  // libsndfile's 0 best .. 1 smallest
            sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
        }
        if (format.rate != kSampleRate) {
            soxr_error_t e = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t qs = soxr_quality_spec(SOXR_VHQ, 0);
            // Interleaved float stereo in and out, from kSampleRate to the format's rate.
            resampler_ = soxr_create(kSampleRate, format.rate, 2, &e, &io, &qs, nullptr);
            if (!resampler_) {
                error = std::string("cannot resample: ") + e;
                return false;
            }
        }
        return true;
    }

    // Routes each block by format: raw floats go straight to the output as bytes and wavf32 gets
    // floats. The 16-bit lossless formats get the converted shorts, and the lossy ones get those
    // shorts back as floats, resampled first for opus. n is at most kRequestFrames, the size the
    // buffers hold.
    bool write(const float* frames, uint32_t n, std::string& error) {
        // Two floats per frame: 4096 frames are 32768 bytes.
        if (!format_->sndfile) return out_->write(frames, size_t(n) * 2 * sizeof(float), error);
        if (format_->samples == Samples::Float) return put(frames, n, error);
        // Exactly what the sound output would play: convertToPcm16 at full volume.
        convertToPcm16(frames, pcm_, n * 4, kPcmGain);
        if (!format_->quality) return put(pcm_, n, error);
        // The lossy encoders take those samples as floats: libsndfile's MP3
        // encoder garbles 16-bit input (measured: 440 Hz in, noise out).
        for (uint32_t i = 0; i < n * 2; ++i) heard_[i] = float(pcm_[i]) / kPcmGain;
        return resampler_ ? resample(heard_, n, error) : put(heard_, n, error);
    }

    // Must run before the OutputFile is committed. It drains the resampler's last frames, then
    // closes the file so libsndfile finishes it and reports any encoding error.
    bool finish(std::string& error) {
        if (resampler_ && !resample(nullptr, 0, error)) return false;
        if (!file_) return true;
        const int e = sf_close(file_);
        file_ = nullptr;
        if (e != 0) {
            error = std::string("cannot encode ") + format_->name + ": " + sf_error_number(e);
            return false;
        }
        return true;
    }

private:
    template <typename T>
    bool put(const T* samples, size_t frames, std::string& error) {
        sf_count_t done;
        if constexpr (std::is_same_v<T, float>) done = sf_writef_float(file_, samples, sf_count_t(frames));
        else done = sf_writef_short(file_, samples, sf_count_t(frames));
        if (done == sf_count_t(frames)) return true;
        error = std::string("cannot write ") + format_->name + ": " + sf_strerror(file_);
        return false;
    }

    // in == nullptr drains what the resampler still holds.
    bool resample(const float* in, uint32_t n, std::string& error) {
        for (;;) {
            size_t used = 0, made = 0;
            // soxr_process may use only part of the input and make up to kResampledFrames per
            // call. With input, the loop feeds the rest until all of it is used; when draining, it
            // calls again until a call makes nothing.
            soxr_error_t e = soxr_process(resampler_, in, n, &used, resampled_, kResampledFrames, &made);
            if (e) {
                error = std::string("cannot resample: ") + e;
                return false;
            }
            if (made && !put(resampled_, made, error)) return false;
            if (in) {
                in += used * 2;
                n -= uint32_t(used);
                if (n == 0) return true;
            } else if (made == 0) {
                return true;
            }
        }
    }

    // The loop copes with any size; twice a request's frames leaves room for a whole block's
    // output at a higher rate.
    static constexpr size_t kResampledFrames = kRequestFrames * 2;
    const Format* format_ = nullptr;
    OutputFile* out_ = nullptr;
    SNDFILE* file_ = nullptr;
    soxr_t resampler_ = nullptr;
    int16_t pcm_[kRequestFrames * 2] = {};
    float heard_[kRequestFrames * 2] = {};
    float resampled_[kResampledFrames * 2] = {};
};

}  // namespace

// Parses the options, picks the format and the audible channels, loads the song, then renders in
// blocks of kRequestFrames into the encoder until the song ends or a stop signal arrives. Bad
// options or a song that fails to load or parse give exit code 2; output and encoding failures
// give 1.
static int run(int argc, char** argv) {
    CLI::App app{
        "Renders a song offline, bit-exact with the player, to WAV, FLAC, Ogg Vorbis, Opus, MP3 or "
        "raw floats. Opus runs at 48 kHz only: that render is resampled from the player's 44.1 kHz "
        "(libsoxr, very high quality); every other format keeps 44.1 kHz.",
        kProgram};
    SongChoice src;
    std::optional<uint64_t> frames;
    std::optional<double> seconds;
    uint32_t seed = kDefaultSeed;
    std::optional<int> quality;
    std::string formatName, output, muteList, soloList, simd = "processor";
    bool quiet = false;
    auto* songOpt = app.add_option("--song", src.song, "embedded song to render: a or b")
                        ->check(CLI::IsMember({"a", "b"}))
                        ->capture_default_str();
    auto* imageOpt = app.add_option("--image", src.image, "song image file to render instead of an embedded song")
                         ->excludes(songOpt);
    app.add_option("--toml", src.toml,
                   "song file (TOML + MIDI) to compile in memory and render instead, as playtune-compile "
                   "would compile it")
        ->excludes(songOpt)
        ->excludes(imageOpt);
    auto* framesOpt = app.add_option("--frames", frames, "length in frames (default: to the song's end plus 5 s)");
    app.add_option("--seconds", seconds, "length in seconds (default: to the song's end plus 5 s)")
        ->excludes(framesOpt)
        ->check(CLI::NonNegativeNumber);
    app.add_option("--seed", seed, "seed for every noise and random generator")->capture_default_str();
    app.add_option("--format", formatName,
                   "wav16, wavf32, f32, flac, ogg, opus or mp3 (default: from the output's extension: .wav "
                   "wav16, .f32/.raw f32, .flac, .ogg, .opus, .mp3; f32 for -)")
        ->check(CLI::IsMember({"wav16", "wavf32", "f32", "flac", "ogg", "opus", "mp3"}));
    app.add_option("--quality", quality,
                   "0 (smallest) .. 10 (best) for ogg, opus and mp3; variable bit rate (default: ogg 5, about "
                   "190 kbit/s; opus 3, about 160 kbit/s; mp3 7, about 200 kbit/s)")
        ->check(CLI::Range(0, 10));
    auto* muteOpt = app.add_option("--mute", muteList, "channels 1..16 to leave out of the mix, e.g. 3,10");
    app.add_option("--solo", soloList,
                   "channels 1..16 to hear alone, e.g. 16, the singer (the others still run, muted)")
        ->excludes(muteOpt);
    // The same bits either way: for checking that, and for measuring what the
    // wider set buys.
    app.add_option("--simd", simd,
                   "SIMD set the engine renders with: processor (the widest this processor has) or baseline")
        ->check(CLI::IsMember({"processor", "baseline"}))
        ->capture_default_str();
    app.add_flag("-q,--quiet", quiet,
                 "no progress line and no summary (default: both on a terminal, "
                 "the summary only elsewhere)");
    app.add_option("-o,--output", output, "output file, or - for standard output")->required();
    if (int code = parseCommandLine(app, argc, argv, kProgram); code >= 0) return code;

    // An explicit --format wins over the output's extension.
    const Format* format = formatName.empty() ? formatOfPath(output) : formatNamed(formatName);
    if (!format) return fail("cannot tell the format from '" + output + "': use --format", 2);
    // Only ogg, opus and mp3 have a nonzero default quality, so only they take --quality.
    if (quality && !format->quality) return fail(std::string("--quality does not apply to ") + format->name, 2);

    // Bit i set means channel i+1 is heard; all 16 are heard by default. --solo and --mute exclude
    // each other, so at most one branch runs. --mute 3,10 gives 0xFFFF & ~0x204 = 0xFDFB.
    uint32_t audible = 0xFFFF;
    std::string error;
    if (!soloList.empty()) {
        uint32_t mask = 0;
        if (!parseChannels(soloList, mask, error)) return fail("--solo: " + error, 2);
        audible = mask;
    } else if (!muteList.empty()) {
        uint32_t mask = 0;
        if (!parseChannels(muteList, mask, error)) return fail("--mute: " + error, 2);
        audible = 0xFFFF & ~mask;
    }

    std::vector<uint8_t> image;
    std::vector<std::string> errors;
    if (!loadSong(src, image, errors)) {
        // Every load error is printed on its own line.
        for (const std::string& e : errors) fail(e, 2);
        return 2;
    }

    std::optional<uint64_t> length = frames;
    // --seconds becomes a frame count at kSampleRate, rounded to the nearest frame.
    if (seconds) length = uint64_t(std::llround(*seconds * kSampleRate));
    // For the progress line only: the render itself stops where the player ends.
    const uint64_t expected = length ? *length : traceSong(image.data(), nullptr) + kTailFrames;

    SongRender song;
    // The last argument picks the baseline SIMD set when --simd baseline was given.
    if (!song.open(image, length, audible, seed, simd == "baseline")) return fail("the song image does not parse", 2);

    // The handlers are set before the output opens, so a stop from here on is caught by the loop's
    // check and the partial output is removed.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, onStopSignal);
    OutputFile out;
    // On the heap: its three sample buffers come to about 112 KB.
    auto encoder = std::make_unique<Encoder>();
    if (!out.open(output, format->sndfile != 0, error) ||
        !encoder->open(*format, quality.value_or(format->quality), out, error))
        return fail(error, 1);

    ProgressLine progress(kProgram, kSampleRate, !quiet && isatty(STDERR_FILENO));
    // One request of interleaved stereo floats: kRequestFrames * 2 values.
    float block[kRequestFrames * 2];
    while (!stopSignal) {
        const uint32_t n = song.next(block, kRequestFrames);
        if (n == 0) break;
        if (!encoder->write(block, n, error)) {
            progress.clear();
            return fail(error, 1);
        }
        // The larger of the estimate and the frames done keeps the percentage at or below 100 and
        // the time left at zero or more when the song runs past the estimate.
        progress.update(song.done(), std::max(expected, song.done()));
    }
    progress.clear();
    // The encoder goes first so libsndfile lets go of the descriptor; then the partial output is
    // discarded. Restoring the default action and raising the signal again ends the process as
    // that signal would have.
    if (stopSignal) {
        encoder.reset();
        out.discard();
        std::signal(stopSignal, SIG_DFL);
        std::raise(stopSignal);
        return 1;
    }
    // The encoder flushes and closes before the output is committed, so a failed encode is never
    // committed.
    if (!encoder->finish(error) || !out.commit(error)) return fail(error, 1);
    if (!quiet) {
        const double elapsed = progress.elapsedSeconds();
        // Speed here is song time over wall time since just before the first block, so it includes
        // the encoding.
        std::fprintf(stderr, "%s: %llu frames (%.2f s), %.1fx real time, %s SIMD set\n", kProgram,
                     (unsigned long long)song.done(), double(song.done()) / kSampleRate,
                     elapsed > 0 ? double(song.done()) / kSampleRate / elapsed : 0.0,
                     song.simd() == SimdSet::kBaseline ? "baseline" : "AVX2");
    }
    return 0;
}

int main(int argc, char** argv) { return runTool(kProgram, run, argc, argv); }
