// How a song image's ticks become frames at 44100 Hz, in integers only, so
// that every door and the compiler that places the events agree on every
// frame. A tempo record says microseconds per quarter note; 44100 frames per
// 1,000,000 us is 441 per 10000, so a tick lasts
// (us x 441) / (ticksPerQuarter x 10000) frames: tempoFactor over tickDivisor.
#pragma once
#include <cstdint>

namespace playtune {

constexpr uint32_t kTempoFrameFactor = 441;        // frames per 10000 us at 44100 Hz
constexpr uint32_t kTickDivisorFactor = 10000;     // ... and the 10000 they are per
constexpr uint32_t kDefaultUsPerQuarter = 500000;  // until the first tempo record: 120 per minute

// Both products wrap modulo 2^32, as the player's always have; the checked
// loader refuses a ticksPerQuarter whose divisor wraps to 0.
constexpr uint32_t tempoFactorOf(uint32_t usPerQuarter) { return usPerQuarter * kTempoFrameFactor; }
constexpr uint32_t tickDivisorOf(uint32_t ticksPerQuarter) { return ticksPerQuarter * kTickDivisorFactor; }
constexpr uint32_t kDefaultTempoFactor = tempoFactorOf(kDefaultUsPerQuarter);

// Frames in a gap of ticks under tempoFactor: the truncated quotient. The
// remainders add up in remainderAcc (0 when the song starts), and a carry of
// that 32-bit sum adds a frame. This is the image format's own clock: the
// players and the compiler that places the events both count with it.
uint32_t tickGapFrames(uint32_t ticks, uint32_t tempoFactor, uint32_t tickDivisor, uint32_t& remainderAcc);

}  // namespace playtune
