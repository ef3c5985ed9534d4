// The ALSA device layer: the ring lives in memory and a writer thread of
// this layer streams it, looping, into the `default` PCM (which reaches the
// sound server through its ALSA plugin, or the hardware). The play cursor is
// what has been written minus what ALSA still holds, so it is the byte
// being heard. An underrun or suspend is a lost ring: the writer recovers
// the PCM at once and reports it until restore. The writer never reads
// bytes a late fill pass may be writing (RingFrontier).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "audio/device.h"
#include "audio/ring_frontier.h"

typedef struct _snd_pcm snd_pcm_t;  // NOLINT(bugprone-reserved-identifier): ALSA's own name

namespace playtune {

struct AlsaDevice final : SoundDevice {
    AlsaDevice() = default;
    explicit AlsaDevice(const char* pcmName) : pcmName_(pcmName) {}
    ~AlsaDevice() override { release(); }

    bool create(void* window) override;
    DeviceResult lock(uint32_t offset, uint32_t bytes, bool entire, RingRegions& regions) override;
    DeviceResult unlock(const RingRegions& regions) override;
    bool play() override;
    DeviceResult playCursor(uint32_t& cursor) override;
    void restore() override;
    void release() override;
    const char* lastError() const override { return error_.c_str(); }

    // Underruns and suspends seen since create.
    uint32_t underruns() const { return underruns_.load(); }

private:
    void writerLoop();
    void publish(uint64_t written, int64_t delay, bool running);

    const char* pcmName_ = "default";
    snd_pcm_t* pcm_ = nullptr;
    uint32_t periodFrames_ = 1024;
    std::string error_;
    alignas(64) uint8_t ring_[kRingBytes] = {};
    uint8_t silence_[kRingBytes / 4] = {};  // one period at most, played where the ring may not be read
    RingFrontier frontier_;

    std::thread writer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
    std::atomic<uint32_t> underruns_{0};

    // The writer's last reading, extrapolated by the clock between readings.
    // Published under a sequence count, so that reading it (in the fill
    // pass) never waits for the writer: odd while the writer changes it.
    std::atomic<uint32_t> snapSequence_{0};
    std::atomic<uint64_t> written_{0};  // frames handed to ALSA since play
    std::atomic<int64_t> delay_{0};     // frames ALSA held at that moment
    std::atomic<bool> running_{false};  // the PCM was running (its clock moves)
    std::atomic<int64_t> stampNs_{0};   // steady clock at that moment
    // Used by playCursor, unlock and release only; the sound output calls
    // them one at a time, under its lock.
    uint64_t lastHeard_ = 0;  // frames; the cursor never moves back
};

}  // namespace playtune
