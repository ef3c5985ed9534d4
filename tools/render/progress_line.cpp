/*
 * Draws a render's progress line on standard error. Each draw overwrites the previous one with a
 * carriage return and an erase-to-end code, at most once per kRedraw. clear erases the line only
 * if update has drawn one.
 */
#include "tools/render/progress_line.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace playtune {

namespace {

// 0:07, 12:34, 1:02:03
std::string clockTime(double seconds) {
    // Rounded to whole seconds, with negatives shown as 0: 3723.4 s gives 3723, printed as
    // 1:02:03.
    const long s = seconds > 0 ? std::lround(seconds) : 0;
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

ProgressLine::ProgressLine(const char* program, uint32_t sampleRate, bool shown)
    : program_(program), rate_(sampleRate), shown_(shown), start_(Clock::now()), lastDraw_(start_) {}

double ProgressLine::elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

void ProgressLine::update(uint64_t done, uint64_t total) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (now - lastDraw_ < kRedraw) return;
    lastDraw_ = now;
    const double elapsed = elapsedSeconds();
    // Speed is song seconds per wall second. 441000 frames at 44100 Hz after 2 s give 5.0x; with
    // 441000 of 882000 frames left, the estimate is 10 s / 5 = 2 s.
    const double speed = elapsed > 0 ? double(done) / rate_ / elapsed : 0.0;
    const double left = speed > 0 ? double(total - done) / rate_ / speed : 0.0;
    // \r and erase-to-end redraw the line in place; the speed needs a moment to settle.
    std::fprintf(stderr, "\r\033[K%s: %3d%%  %s elapsed  %.1fx real time  %s left", program_,
                 int(100 * done / (total ? total : 1)), clockTime(elapsed).c_str(), speed, clockTime(left).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace playtune
