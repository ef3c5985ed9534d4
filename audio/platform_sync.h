// The threads and synchronisation the sound output needs, one implementation
// per platform: the fill thread (started at raised priority, joined with a
// time limit), the auto-reset wake event and the lock around passes.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace playtune {

#ifdef _WIN32

struct WakeEvent {
    HANDLE handle = nullptr;
};

struct OutputLock {
    CRITICAL_SECTION section;
};

struct WorkerThread {
    HANDLE handle = nullptr;
    void (*body)(void*) = nullptr;
    void* arg = nullptr;
    char error[128] = {};  // why the last start failed
};

#else

// Auto-reset event; nothing signals it in this system, so waits run out.
struct WakeEvent {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
};

struct OutputLock {
    std::mutex mutex;
};

struct WorkerThread {
    std::thread thread;
    std::mutex endMutex;  // the thread reports its end here
    std::condition_variable endCv;
    bool ended = false;
    char error[128] = {};  // why the last start failed
};

#endif

// An unsignalled auto-reset event.
void wakeEventCreate(WakeEvent& e);
// Waits until the event is signalled or ms have passed; either way it ends unsignalled.
void wakeEventWait(WakeEvent& e, int ms);
void wakeEventClose(WakeEvent& e);

void outputLockInit(OutputLock& l);
void outputLockEnter(OutputLock& l);
void outputLockLeave(OutputLock& l);
void outputLockDelete(OutputLock& l);

// Starts body(arg) on a new thread at raised priority (normal priority where
// the system refuses). False when no thread could be made; t.error says why.
bool workerStart(WorkerThread& t, void (*body)(void*), void* arg);
// Waits at most ms for the thread to end. True: it ended and is gone. False:
// it still runs and is left running, detached from t.
bool workerJoin(WorkerThread& t, int ms);

// Holds the lock for a scope.
struct OutputLockGuard {
    explicit OutputLockGuard(OutputLock& l) : lock(l) { outputLockEnter(lock); }
    ~OutputLockGuard() { outputLockLeave(lock); }
    OutputLockGuard(const OutputLockGuard&) = delete;
    OutputLockGuard& operator=(const OutputLockGuard&) = delete;
    OutputLock& lock;
};

}  // namespace playtune
