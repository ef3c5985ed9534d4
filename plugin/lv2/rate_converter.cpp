#include "plugin/lv2/rate_converter.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace playtune {

namespace {

// The medium sinc: flat to about 90 % of the engine's Nyquist frequency,
// 97 dB from the stop band, about 1 ms of delay.
constexpr int kConverterType = SRC_SINC_MEDIUM_QUALITY;
// Engine frames the resampler holds back before a frame comes out (its half
// filter, about 47), with room for the engine's rounding to whole frames and
// the resampler's own to whole host frames.
constexpr double kConverterLagFrames = 64.0;
constexpr int kChannels = 2;
// The most host frames one push can make: a chunk at the highest ratio.
constexpr uint32_t kMaxPushFrames = kConverterChunk * (kMaxHostRate / kEngineRate + 1) + 2;
static_assert(kMaxPushFrames + 2 * uint32_t(kConverterLagFrames * kMaxHostRate / kEngineRate) <
                  kConverterRingFrames / 2,
              "the ring holds the latency, one push and a pull of the same size");

}  // namespace

bool hostRateSupported(int32_t hostRate) { return hostRate >= kMinHostRate && hostRate <= kMaxHostRate; }

bool converterInit(RateConverter& c, int32_t hostRate) {
    converterFree(c);
    if (!hostRateSupported(hostRate)) return false;
    c.hostRate = hostRate;
    c.ratio = double(hostRate) / double(kEngineRate);
    if (hostRate != kEngineRate) {
        int error = 0;
        c.src = src_new(kConverterType, kChannels, &error);
        if (!c.src) return false;
        c.latency = uint32_t(std::ceil(kConverterLagFrames * std::max(c.ratio, 1.0)));
    }
    converterReset(c);
    return true;
}

void converterFree(RateConverter& c) {
    if (c.src) src_delete(c.src);
    c.src = nullptr;
    c.latency = 0;
}

void converterReset(RateConverter& c) {
    if (c.src) src_reset(c.src);
    std::memset(c.ring, 0, sizeof c.ring);
    c.readAt = 0;
    c.count = c.latency;
    c.shortfall = 0;
}

void converterPush(RateConverter& c, const float* frames, uint32_t frameCount) {
    float made[kChannels * kMaxPushFrames];
    SRC_DATA d{};
    d.data_in = frames;
    d.input_frames = long(frameCount);
    d.data_out = made;
    d.output_frames = long(kMaxPushFrames);
    d.src_ratio = c.ratio;
    // With room for every frame the chunk can make, the resampler takes the
    // whole chunk; what it holds back comes out with the next one.
    src_process(c.src, &d);
    uint32_t writeAt = (c.readAt + c.count) % kConverterRingFrames;
    for (long i = 0; i < d.output_frames_gen; ++i) {
        c.ring[kChannels * writeAt] = made[kChannels * i];
        c.ring[kChannels * writeAt + 1] = made[kChannels * i + 1];
        writeAt = (writeAt + 1) % kConverterRingFrames;
    }
    c.count += uint32_t(d.output_frames_gen);
}

void converterPull(RateConverter& c, float* left, float* right, uint32_t frameCount) {
    const uint32_t have = std::min(frameCount, c.count);
    for (uint32_t i = 0; i < have; ++i) {
        left[i] = c.ring[kChannels * c.readAt];
        right[i] = c.ring[kChannels * c.readAt + 1];
        c.readAt = (c.readAt + 1) % kConverterRingFrames;
    }
    c.count -= have;
    for (uint32_t i = have; i < frameCount; ++i) left[i] = right[i] = 0.0f;
    c.shortfall += frameCount - have;
}

}  // namespace playtune
