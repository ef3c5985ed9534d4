/*
 * Derives the per-rate constants from the sample rate: the middle C pitch step scaled by 2^31, the
 * ratio to 44100 Hz, a 150 Hz shelf angle, and 128-sample frames at 44100.
 */
#include "synth/engine/rate_constants.h"

#include <cmath>

#include "synth/voice/dsp.h"

namespace playtune {

RateConstants computeRateConstants(int32_t sampleRate) {
    const double inv = 1.0 / double(sampleRate);
    RateConstants r;
    r.pitchScale = float((261.6255798339844 * 2147483648.0) * inv);
    r.rateScale = float(44100.0 * inv);
    const double angle = inv * 6.2831854820251465 * 150.0;
    r.shelfSin = float(std::sin(angle));
    r.shelfCos = float(std::cos(angle));
    r.frameLength = roundToInt(double(sampleRate) * 128.0 / 44100.0 + 0.5);
    return r;
}

}  // namespace playtune
