#include "audio/alsa_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "audio/thread_priority.h"

namespace playtune {

namespace {

// ALSA's own queue: long enough to ride out a busy moment of the writer,
// short against the ring so the writer never reads bytes the fill thread is
// writing.
constexpr unsigned kQueueMicroseconds = 100000;

// The library's own messages would go to stderr line by line; the last one
// is kept to explain a failure in one line instead.
char libraryMessage[256];

void keepLibraryMessage(const char*, int, const char*, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(libraryMessage, sizeof(libraryMessage), format, args);
    va_end(args);
    // Some messages end in a newline of their own; the reason is one line.
    for (size_t len = n < 0 ? 0 : std::min(size_t(n), sizeof(libraryMessage) - 1);
         len > 0 && (libraryMessage[len - 1] == '\n' || libraryMessage[len - 1] == ' '); --len)
        libraryMessage[len - 1] = '\0';
}

}  // namespace

bool AlsaDevice::create(void*) {
    // The window handle has no meaning here: no cooperative level to set.
    error_.clear();
    libraryMessage[0] = '\0';
    snd_lib_error_set_handler(keepLibraryMessage);
    int err = snd_pcm_open(&pcm_, pcmName_, SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        pcm_ = nullptr;
        error_ = snd_strerror(err);
        if (libraryMessage[0] != '\0') error_ += std::string(" (") + libraryMessage + ")";
        return false;
    }
    err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                             unsigned(kDeviceSampleRate), 1, kQueueMicroseconds);
    if (err < 0) {
        error_ = std::string("cannot set 16-bit stereo 44100 Hz: ") + snd_strerror(err);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    if (snd_pcm_get_params(pcm_, &buffer, &period) == 0 && period > 0)
        periodFrames_ = uint32_t(std::min<snd_pcm_uframes_t>(period, kRingFrames / 4));
    return true;
}

DeviceResult AlsaDevice::lock(uint32_t offset, uint32_t bytes, bool entire, RingRegions& r) {
    r = {};
    if (!pcm_) return DeviceResult::failed;
    if (entire) {
        r = {ring_, kRingBytes, nullptr, 0};
        return DeviceResult::ok;
    }
    if (lost_.load()) return DeviceResult::lost;
    if (bytes > kRingBytes) return DeviceResult::failed;
    offset %= kRingBytes;
    const uint32_t toEnd = kRingBytes - offset;
    if (bytes <= toEnd) {
        r = {ring_ + offset, bytes, nullptr, 0};
    } else {
        r = {ring_ + offset, toEnd, ring_, bytes - toEnd};
    }
    return DeviceResult::ok;
}

// The fill writes bytes the cursor has just passed, the writer reads bytes
// at most ALSA's queue ahead of it: the two never touch the same bytes.
DeviceResult AlsaDevice::unlock(const RingRegions&) { return DeviceResult::ok; }

bool AlsaDevice::play() {
    if (!pcm_) return false;
    stop_.store(false);
    try {
        writer_ = std::thread([this] { writerLoop(); });
    } catch (const std::system_error& e) {
        error_ = e.what();
        return false;
    }
    return true;
}

void AlsaDevice::publish(uint64_t written, int64_t delay, bool running) {
    std::lock_guard<std::mutex> guard(snapMutex_);
    written_ = written;
    delay_ = delay;
    running_ = running;
    stamp_ = std::chrono::steady_clock::now();
}

void AlsaDevice::writerLoop() {
    raiseThreadPriority();
    uint64_t written = 0;
    while (!stop_.load()) {
        const uint32_t offset = uint32_t((written * 4) % kRingBytes);
        const uint32_t frames = std::min(periodFrames_, (kRingBytes - offset) / 4);
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, ring_ + offset, frames);
        if (n == -EAGAIN) continue;
        if (n < 0) {
            // Underrun (EPIPE) or suspend (ESTRPIPE): the queue is gone.
            underruns_.fetch_add(1);
            lost_.store(true);
            if (snd_pcm_recover(pcm_, int(n), 1) < 0) {
                // The device is gone for good; keep the cursor where it is.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        written += uint64_t(n);
        snd_pcm_sframes_t delay = 0;
        const bool running = snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING;
        if (snd_pcm_delay(pcm_, &delay) < 0) delay = 0;
        publish(written, delay, running);
    }
}

DeviceResult AlsaDevice::playCursor(uint32_t& cursor) {
    if (!pcm_) return DeviceResult::failed;
    if (lost_.load()) return DeviceResult::lost;
    std::lock_guard<std::mutex> guard(snapMutex_);
    int64_t heard = int64_t(written_) - std::max<int64_t>(delay_, 0);
    if (running_) {
        // Between the writer's readings the device clock keeps going.
        // Between the writer's readings the device clock keeps going; more
        // than a period later the writer is blocked and the device is not
        // taking data, so the clock is not trusted further.
        const auto elapsed = std::chrono::steady_clock::now() - stamp_;
        const int64_t frames = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
                               kDeviceSampleRate / 1000000;
        heard += std::min<int64_t>(frames, periodFrames_);
    }
    heard = std::clamp<int64_t>(heard, 0, int64_t(written_));
    // A cursor moving back would look like a whole ring to refill.
    lastHeard_ = std::max(lastHeard_, uint64_t(heard));
    cursor = uint32_t((lastHeard_ * 4) % kRingBytes);
    return DeviceResult::ok;
}

void AlsaDevice::restore() { lost_.store(false); }

void AlsaDevice::release() {
    if (writer_.joinable()) {
        stop_.store(true);
        writer_.join();
    }
    if (pcm_) {
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }
}

}  // namespace playtune
