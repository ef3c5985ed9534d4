#include "audio/alsa_device.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>

#include "audio/thread_priority.h"

namespace playtune {

namespace {

// ALSA's own queue: long enough to ride out a busy moment of the writer,
// short against the ring so the writer never reads bytes the fill thread is
// writing. Its period, a quarter of it, sets how often the writer and the
// sound server's client thread wake: 200 ms halves their wake-ups (and their
// share of the player's time) against 100 ms.
constexpr unsigned kQueueMicroseconds = 200000;
constexpr int kSnapshotTries = 8;

// The library's own messages would go to stderr line by line; the last one
// is kept to explain a failure in one line instead. ALSA's error handler is
// one per process and takes no user pointer, so the message has to be global.
char libraryMessage[256];  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// NOLINTNEXTLINE(cert-dcl50-cpp): the handler's C signature is ALSA's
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

// One line on why the open failed: a busy device says so plainly.
std::string openFailure(const char* pcmName, int err) {
    std::string why = snd_strerror(err);
    if (err == -EBUSY || err == -EAGAIN)
        why = std::string("`") + pcmName + "` is in use by another program (" + why + ")";
    if (libraryMessage[0] != '\0') why += std::string(" (") + libraryMessage + ")";
    return why;
}

}  // namespace

bool AlsaDevice::create(void*) {
    // The window handle has no meaning here: no cooperative level to set.
    error_.clear();
    libraryMessage[0] = '\0';
    snd_lib_error_set_handler(keepLibraryMessage);
    written_.store(0);
    lastHeard_ = 0;
    frontier_.reset();
    // Opened without blocking: a hardware device that another program holds
    // would otherwise hold the open, silently, until it is let go. The
    // writes block again (the writer paces itself on them).
    int err = snd_pcm_open(&pcm_, pcmName_, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm_ = nullptr;
        error_ = openFailure(pcmName_, err);
        return false;
    }
    err = snd_pcm_nonblock(pcm_, 0);
    if (err < 0) {
        error_ = std::string("cannot switch to blocking writes: ") + snd_strerror(err);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, unsigned(kDeviceSampleRate),
                             1, kQueueMicroseconds);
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

// The span just written is done: the writer may read up to one ring past it.
DeviceResult AlsaDevice::unlock(const RingRegions& r) {
    frontier_.passDone(lastHeard_ * 4, ring_, r);
    return DeviceResult::ok;
}

bool AlsaDevice::play() {
    if (!pcm_) return false;
    stop_.store(false);
    try {
        writer_ = std::thread([this] { writerLoop(); });
    } catch (const std::system_error& e) {
        error_ = std::string("cannot start the writer thread: ") + e.code().message();
        return false;
    }
    return true;
}

void AlsaDevice::publish(uint64_t written, int64_t delay, bool running) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const uint32_t s = snapSequence_.load(std::memory_order_relaxed);
    snapSequence_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    written_.store(written, std::memory_order_relaxed);
    delay_.store(delay, std::memory_order_relaxed);
    running_.store(running, std::memory_order_relaxed);
    stampNs_.store(now, std::memory_order_relaxed);
    snapSequence_.store(s + 2, std::memory_order_release);
}

void AlsaDevice::writerLoop() {
    raiseThreadPriority();
    uint64_t written = 0;
    while (!stop_.load()) {
        const uint32_t offset = uint32_t((written * 4) % kRingBytes);
        const uint32_t frames = std::min(periodFrames_, (kRingBytes - offset) / 4);
        // Past the last finished pass by a ring or more, these bytes may be
        // under a late pass's pen: silence goes out in their place.
        const uint8_t* source = frontier_.mayRead(written * 4, frames * 4) ? ring_ + offset : silence_;
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, source, frames);
        if (n == -EAGAIN) {
            snd_pcm_wait(pcm_, 100);  // wait for room, never spin
            continue;
        }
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
    // A reading taken while the writer changes it is taken again; should
    // the writer be caught in the middle every time, the cursor stands still.
    for (int tries = 0; tries < kSnapshotTries; ++tries) {
        const uint32_t s = snapSequence_.load(std::memory_order_acquire);
        if (s & 1) continue;
        const int64_t written = int64_t(written_.load(std::memory_order_relaxed));
        const int64_t delay = delay_.load(std::memory_order_relaxed);
        const bool running = running_.load(std::memory_order_relaxed);
        const int64_t stampNs = stampNs_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (snapSequence_.load(std::memory_order_relaxed) != s) continue;

        int64_t heard = written - std::max<int64_t>(delay, 0);
        if (running) {
            // Between the writer's readings the device clock keeps going;
            // more than a period later the writer is blocked and the device
            // is not taking data, so the clock is not trusted further.
            const int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count();
            const int64_t frames = (nowNs - stampNs) / 1000 * kDeviceSampleRate / 1000000;
            heard += std::clamp<int64_t>(frames, 0, periodFrames_);
        }
        heard = std::clamp<int64_t>(heard, 0, written);
        // A cursor moving back would look like a whole ring to refill.
        lastHeard_ = std::max(lastHeard_, uint64_t(heard));
        break;
    }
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
