/*
 * Implements the in-memory sound device: each call takes the mutex, checks the injected failure
 * settings, and records what happened in public fields. lock hands out one or two ring regions,
 * and unlock passes them to the frontier along with the heard position from the last cursor read.
 * writerRead then streams the ring only where the frontier allows.
 */
#include "audio/virtual_device.h"

#include <cstring>

namespace playtune {

bool VirtualDevice::create(void* w) {
    std::lock_guard<std::mutex> guard(mutex_);
    window = w;
    // A failed create still records the window but leaves the ring, the frontier and created
    // untouched.
    if (failCreate) return false;
    std::memset(ring, 0x5A, sizeof(ring));  // what a fresh device buffer might hold
    frontier_.reset();
    created = true;
    return true;
}

DeviceResult VirtualDevice::lock(uint32_t offset, uint32_t bytes, bool entire, RingRegions& r) {
    std::lock_guard<std::mutex> guard(mutex_);
    r = {};
    if (entire) {
        // A whole-ring lock gives one region over all kRingBytes and is not counted in spanLocks.
        if (wholeLockResult == DeviceResult::ok) r = {ring, kRingBytes, nullptr, 0};
        return wholeLockResult;
    }
    ++spanLocks;
    // Lost locks are used up before failed ones: with one of each, the first span lock reports
    // lost and the second failed.
    if (lostLocks > 0) {
        --lostLocks;
        return DeviceResult::lost;
    }
    if (failedLocks > 0) {
        --failedLocks;
        return DeviceResult::failed;
    }
    offset %= kRingBytes;
    const uint32_t toEnd = kRingBytes - offset;
    // A span past the end splits: offset kRingBytes-4 with 10 bytes gives 4 bytes at the end and 6
    // from the ring's start.
    if (bytes <= toEnd) {
        r = {ring + offset, bytes, nullptr, 0};
    } else {
        r = {ring + offset, toEnd, ring, bytes - toEnd};
    }
    return DeviceResult::ok;
}

DeviceResult VirtualDevice::unlock(const RingRegions& r) {
    std::lock_guard<std::mutex> guard(mutex_);
    frontier_.passDone(heardAtRead_, ring, r);
    return DeviceResult::ok;
}

bool VirtualDevice::play() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (failPlay) return false;
    playing = true;
    return true;
}

DeviceResult VirtualDevice::playCursor(uint32_t& cursor) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (lostCursorReads > 0) {
        --lostCursorReads;
        return DeviceResult::lost;
    }
    cursor = cursor_;
    // The next unlock uses this reading, not later moves of the test clock.
    heardAtRead_ = heard;
    return DeviceResult::ok;
}

void VirtualDevice::restore() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++restores;
}

void VirtualDevice::release() {
    std::lock_guard<std::mutex> guard(mutex_);
    released = true;
    playing = false;
}

const char* VirtualDevice::lastError() const { return failCreate ? "the virtual device is switched off" : ""; }

void VirtualDevice::advance(uint32_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    cursor_ = (cursor_ + bytes) % kRingBytes;
    heard += bytes;
}

void VirtualDevice::setCursor(uint32_t offset) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint32_t to = offset % kRingBytes;
    // A forward move within the ring adds the exact distance, and the same offset adds nothing.
    heard += (to - cursor_) % kRingBytes;  // taken as a move forward
    cursor_ = to;
}

bool VirtualDevice::writerRead(uint32_t bytes, uint8_t* out) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint32_t offset = uint32_t(writerPos % kRingBytes);
    // A read across the end is cut short there, and the next call continues from the ring's start.
    if (bytes > kRingBytes - offset) bytes = kRingBytes - offset;
    const bool fromRing = frontier_.mayRead(writerPos, bytes);
    // Where the frontier refuses, zeros go out and writerPos still advances.
    if (fromRing) std::memcpy(out, ring + offset, bytes);
    else std::memset(out, 0, bytes);
    writerPos += bytes;
    return fromRing;
}

int16_t VirtualDevice::sampleAt(uint32_t offset) {
    std::lock_guard<std::mutex> guard(mutex_);
    int16_t v;
    // memcpy allows an offset that is not aligned to 16 bits.
    std::memcpy(&v, ring + offset, sizeof(v));
    return v;
}

}  // namespace playtune
