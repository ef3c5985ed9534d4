/*
 * POSIX forms of the wake event, output lock and fill thread, built on std::mutex and condition
 * variables; the thread reports its end under a mutex so a join can wait with a time limit.
 */
#include <chrono>
#include <cstdio>
#include <system_error>

#include "audio/platform_sync.h"
#include "audio/thread_priority.h"

namespace playtune {

void wakeEventCreate(WakeEvent& e) { e.signalled = false; }

void wakeEventWait(WakeEvent& e, int ms) {
    std::unique_lock<std::mutex> guard(e.mutex);
    e.cv.wait_for(guard, std::chrono::milliseconds(ms), [&] { return e.signalled; });
    // Cleared whether the wait was signalled or ran out, so the next wait starts unsignalled.
    e.signalled = false;  // auto-reset
}

void wakeEventClose(WakeEvent& e) { e.signalled = false; }

void outputLockInit(OutputLock&) {}
void outputLockEnter(OutputLock& l) { l.mutex.lock(); }
void outputLockLeave(OutputLock& l) { l.mutex.unlock(); }
void outputLockDelete(OutputLock&) {}

bool workerStart(WorkerThread& t, void (*body)(void*), void* arg) {
    t.ended = false;
    try {
        // t is captured by reference, so t must outlive the thread, even a detached one.
        t.thread = std::thread([&t, body, arg] {
            raiseThreadPriority();  // normal priority where the system refuses
            body(arg);
            std::lock_guard<std::mutex> guard(t.endMutex);
            t.ended = true;
            t.endCv.notify_all();
        });
    } catch (const std::system_error& e) {
        std::snprintf(t.error, sizeof(t.error), "%s", e.code().message().c_str());
        return false;
    }
    return true;
}

bool workerJoin(WorkerThread& t, int ms) {
    std::unique_lock<std::mutex> guard(t.endMutex);
    const bool ended = t.endCv.wait_for(guard, std::chrono::milliseconds(ms), [&] { return t.ended; });
    guard.unlock();
    if (ended) t.thread.join();
    else t.thread.detach();
    return ended;
}

}  // namespace playtune
