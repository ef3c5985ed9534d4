// Sample-rate dependent constants, kept in each engine's state, recomputed by
// every initEngine and passed to the units' set operations. The defaults are
// the values at 44100 Hz.
#pragma once
#include <cstdint>

namespace playtune {

struct RateConstants {
    float pitchScale = 12740060.0f;  // phase increment per sample of the base pitch, Q32
    float rateScale = 1.0f;          // 44100 / sample rate
    float shelfSin = 0.021369752f;   // sin and cos of the 150 Hz shelf angle
    float shelfCos = 0.99977165f;
    int32_t frameLength = 128;  // samples per internal frame
};

// The constants at 44100 Hz, the rate every song is made for.
inline constexpr RateConstants kRate44100{};

// Evaluates every constant in double from the integer sample rate and
// rounds each once to single precision.
RateConstants computeRateConstants(int32_t sampleRate);

}  // namespace playtune
