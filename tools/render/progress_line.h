// A one-line progress report on standard error for a terminal: percent,
// elapsed time, speed as a multiple of real time and the time left, redrawn a
// few times a second and erased at the end.
#pragma once
#include <chrono>
#include <cstdint>

namespace playtune {

class ProgressLine {
public:
    // shown: false draws nothing (standard error is not a terminal, or quiet).
    ProgressLine(const char* program, uint32_t sampleRate, bool shown);
    // done of total frames rendered; redraws at most every kRedraw.
    void update(uint64_t done, uint64_t total);
    // Erases the line (when one was drawn) so the next output starts clean.
    void clear();
    double elapsedSeconds() const;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kRedraw{200};

    const char* program_;
    uint32_t rate_;
    bool shown_;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
};

}  // namespace playtune
