// The player's prescribed wake-ups with nothing else to do: the main loop
// sleeping kLoopSleepMs and a fill thread waiting kFillWaitMs on its event,
// as the player's threads do, but no rendering, no sound and no console.
// What this costs is a floor under the player's CPU share on this machine
// (bench/cpu_share.sh prints both).
// Usage: wake_floor [SECONDS]   (default 20)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/front_end.h"
#include "audio/platform_sync.h"
#include "audio/sound_output.h"

namespace {

struct Waiter {
    playtune::WakeEvent event;
    std::atomic<bool> stop{false};
};

void waitLoop(void* arg) {
    auto& w = *static_cast<Waiter*>(arg);
    while (!w.stop.load()) playtune::wakeEventWait(w.event, playtune::kFillWaitMs);
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long seconds = argc > 1 ? std::strtol(argv[1], &end, 10) : 20;
    if (seconds <= 0 || seconds > 86400 || (end != nullptr && *end != '\0')) {
        std::fputs("usage: wake_floor [SECONDS]\n", stderr);
        return 2;
    }
    static Waiter waiter;
    static playtune::WorkerThread thread;
    playtune::wakeEventCreate(waiter.event);
    if (!playtune::workerStart(thread, waitLoop, &waiter)) {
        std::fprintf(stderr, "wake_floor: cannot start the waiting thread: %s\n", thread.error);
        return 1;
    }
    const double before = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const long passes = seconds * 1000 / playtune::kLoopSleepMs;
    for (long i = 0; i < passes; ++i) {
        const timespec t{0, long(playtune::kLoopSleepMs) * 1000000L};
        nanosleep(&t, nullptr);
    }
    const double used = cpuSeconds() - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    waiter.stop.store(true);
    playtune::workerJoin(thread, 1000);
    std::printf("%.2f%%\n", 100.0 * used / wall);
    return 0;
}
