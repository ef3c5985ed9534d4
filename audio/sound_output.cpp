#include "audio/sound_output.h"

#include <cstring>
#include <initializer_list>

#include "synth/engine/engine.h"

namespace playtune {

namespace {

void fillThreadEntry(void* output) { fillThread(*static_cast<SoundOutput*>(output)); }

// Everything back to the state of a fresh record; the thread object must not
// hold a running thread here.
void clearOutput(SoundOutput& s) {
    s.device = nullptr;
    s.deviceCreated = false;
    s.callback = nullptr;
    s.user = nullptr;
    s.gain.store(0.0f);
    s.stopFlag.store(0);
    s.threadStarted = false;
    s.regions = {};
    s.fillCursor = 0;
    s.writePos = 0;
    s.eventCreated = false;
    s.lockCreated = false;
    s.queryCursor = 0;
    s.writtenBytes = 0;
    s.lastPosition = 0;
    std::memset(s.floatBuffer, 0, sizeof(s.floatBuffer));
    s.failure[0] = '\0';
}

// step: what was being done; why: the device's or the system's reason.
// Joined without printf, which would add some 20 KB of formatting code to
// the Windows players.
bool failOpen(SoundOutput& s, const char* step, const char* why) {
    s.failure[0] = '\0';
    for (const char* part : {step, ": ", why[0] != '\0' ? why : "no reason given"})
        std::strncat(s.failure, part, sizeof(s.failure) - 1 - std::strlen(s.failure));
    closeSoundOutput(s);
    return false;
}

}  // namespace

bool openSoundOutput(SoundOutput& s, SoundDevice& device, RenderCallback callback, void* user, void* window,
                     FillMode mode) {
    clearOutput(s);
    s.callback = callback;
    s.user = user;
    s.device = &device;

    constexpr const char* kOpening = "cannot open the sound device";
    s.deviceCreated = true;  // release is safe after a failed create
    if (!device.create(window)) return failOpen(s, kOpening, device.lastError());

    RingRegions whole{};
    if (device.lock(0, 0, true, whole) != DeviceResult::ok) return failOpen(s, kOpening, device.lastError());
    if (whole.first) std::memset(whole.first, 0, whole.firstBytes);
    if (whole.second) std::memset(whole.second, 0, whole.secondBytes);
    if (device.unlock(whole) != DeviceResult::ok) return failOpen(s, kOpening, device.lastError());

    s.writtenBytes = kStreamStart;
    s.lastPosition = kStreamStart;
    wakeEventCreate(s.wakeEvent);
    s.eventCreated = true;
    outputLockInit(s.lock);
    s.lockCreated = true;

    if (!device.play()) return failOpen(s, "cannot start playback", device.lastError());
    s.gain.store(32768.0f);

    if (mode == FillMode::thread) {
        if (!workerStart(s.thread, fillThreadEntry, &s))
            return failOpen(s, "cannot start the fill thread", s.thread.error);
        s.threadStarted = true;
    }
    return true;
}

void fillThread(SoundOutput& s) {
    for (;;) {
        if (s.stopFlag.load() != 0) return;
        wakeEventWait(s.wakeEvent, kFillWaitMs);
        fillPass(s);
    }
}

void fillPass(SoundOutput& s) {
    SoundDevice& device = *s.device;
    s.regions = {};
    OutputLockGuard guard(s.lock);
    int restores = 0;
    for (;;) {
        uint32_t cursor = 0;
        while (device.playCursor(cursor) == DeviceResult::lost) {
            // Unbounded retries would hold the lock and block soundPosition.
            if (++restores > kMaxRestores) return;
            device.restore();
        }
        s.fillCursor = cursor;

        const uint32_t t = cursor & ~(kFillStep - 1);
        int32_t d = int32_t(t) - int32_t(s.writePos);
        if (d == 0) return;
        if (d < 0) d += int32_t(kRingBytes);

        s.writtenBytes += uint32_t(d);
        const uint32_t old = s.writePos;
        s.writePos = t;

        const DeviceResult locked = device.lock(old, uint32_t(d), false, s.regions);
        if (locked == DeviceResult::lost) {
            // The span old..t is skipped: not rendered, not written, but counted.
            if (++restores > kMaxRestores) return;
            device.restore();
            s.regions = {};
            continue;
        }
        if (locked != DeviceResult::ok) s.regions = {};

        s.callback(s.user, s.floatBuffer, uint32_t(d) / 4);

        const float gain = s.gain.load(std::memory_order_relaxed);
        if (s.regions.first)
            convertToPcm16(s.floatBuffer, reinterpret_cast<int16_t*>(s.regions.first), s.regions.firstBytes, gain);
        if (s.regions.second)
            convertToPcm16(s.floatBuffer + s.regions.firstBytes / 2, reinterpret_cast<int16_t*>(s.regions.second),
                           s.regions.secondBytes, gain);
        device.unlock(s.regions);
        return;
    }
}

uint32_t soundPosition(SoundOutput& s) {
    OutputLockGuard guard(s.lock);
    s.device->playCursor(s.queryCursor);  // a lost ring leaves the previous reading
    int32_t a = int32_t(s.queryCursor) - int32_t(s.writePos);
    if (a < 0) a += int32_t(kRingBytes);
    // 16384 bytes or more past the last fill: the fill thread is late and
    // the bytes there are not the stream's, so the position stands still.
    const uint32_t position = uint32_t(a) < kLateLimit ? s.writtenBytes + uint32_t(a) : s.lastPosition;
    s.lastPosition = position;
    return position;
}

void setSoundVolume(SoundOutput& s, float volume) { s.gain.store(volume * 32768.0f); }

void closeSoundOutput(SoundOutput& s) {
    s.stopFlag.fetch_add(1);
    bool ended = true;
    if (s.threadStarted) {
        // A thread still inside a pass after the wait uses the event, the
        // lock, the ring and the device, so none of them may go. The process
        // ends right after the close.
        ended = workerJoin(s.thread, kCloseWaitMs);
        s.threadStarted = false;
    }
    if (!ended) return;
    if (s.eventCreated) wakeEventClose(s.wakeEvent);
    s.eventCreated = false;
    if (s.lockCreated) outputLockDelete(s.lock);
    s.lockCreated = false;
    if (s.deviceCreated && s.device) s.device->release();
    s.deviceCreated = false;
}

}  // namespace playtune
