// The engine's arithmetic mode: single precision (SSE on x86-64), round to
// nearest even, all exceptions masked, denormals kept. Installed for the
// duration of renderFrames and processEvents; the caller's state comes back
// when the guard ends.
#pragma once
#include <cfenv>

namespace playtune {

class FpModeGuard {
public:
    FpModeGuard();
    ~FpModeGuard();
    FpModeGuard(const FpModeGuard&) = delete;
    FpModeGuard& operator=(const FpModeGuard&) = delete;

private:
    std::fenv_t saved_{};
    [[maybe_unused]] unsigned csr_ = 0;  // the SSE control word on x86-64; other targets have none to keep
};

}  // namespace playtune
