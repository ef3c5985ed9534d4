// Sample-rate dependent constants, recomputed by every initEngine and read
// by the units' set operations.
#pragma once
#include <cstdint>

namespace playtune {

struct RateConstants {
    float pitchScale = 12740060.0f;   // phase increment per sample of the base pitch, Q32
    float rateScale = 1.0f;           // 44100 / sample rate
    float shelfSin = 0.021369752f;    // sin and cos of the 150 Hz shelf angle
    float shelfCos = 0.99977165f;
    int32_t frameLength = 128;        // samples per internal frame
};

// The engine's one set of constants (values at 44100 Hz until initEngine runs).
extern RateConstants gRate;

// Evaluates every constant in double from the integer sample rate and
// rounds each once to single precision.
RateConstants computeRateConstants(int32_t sampleRate);

}  // namespace playtune
