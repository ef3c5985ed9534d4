// From the engine's own rate to the host's: the instrument always runs the
// engine at 44100 Hz, where songs play exactly and every unit is stable, and
// converts its frames to any other host rate with a band-limited sinc
// resampler. The output then runs a fixed number of host frames behind the
// engine, which the plugin reports to the host as its latency.
//
// converterInit allocates and belongs off the audio thread; reset, push and
// pull neither allocate nor block.
#pragma once
#include <cstdint>

struct SRC_STATE_tag;

namespace playtune {

constexpr int32_t kEngineRate = 44100;
constexpr int32_t kMinHostRate = 8000;
constexpr int32_t kMaxHostRate = 384000;

// Engine frames converted at a time, and host frames the ring holds: enough
// for the latency, a push and a pull at the highest rate.
constexpr uint32_t kConverterChunk = 64;
constexpr uint32_t kConverterRingFrames = 4096;

struct RateConverter {
    SRC_STATE_tag* src = nullptr;  // null at the engine's rate: frames pass straight through
    int32_t hostRate = kEngineRate;
    double ratio = 1.0;    // host frames per engine frame
    uint32_t latency = 0;  // host frames
    // Converted host frames not yet handed out, interleaved stereo.
    float ring[2 * kConverterRingFrames] = {};
    uint32_t readAt = 0, count = 0;
    // Host frames the converter could not supply, handed out as silence.
    // The latency is chosen so that this stays zero.
    uint64_t shortfall = 0;
};

// Whether the instrument plays at this host rate.
bool hostRateSupported(int32_t hostRate);

// Sets up the conversion to hostRate (true), or fails for a rate outside
// the supported range or when the resampler cannot be made.
bool converterInit(RateConverter& c, int32_t hostRate);
void converterFree(RateConverter& c);

// Forgets the history and fills the latency with silence.
void converterReset(RateConverter& c);

// Converts frameCount engine frames (interleaved stereo, at most
// kConverterChunk) into the ring.
void converterPush(RateConverter& c, const float* frames, uint32_t frameCount);

// Hands out frameCount host frames into left and right.
void converterPull(RateConverter& c, float* left, float* right, uint32_t frameCount);

}  // namespace playtune
