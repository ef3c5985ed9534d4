#include "audio/platform_sync.h"

namespace playtune {

namespace {

DWORD WINAPI workerEntry(LPVOID param) {
    WorkerThread& t = *static_cast<WorkerThread*>(param);
    t.body(t.arg);
    return 0;
}

}  // namespace

void wakeEventCreate(WakeEvent& e) { e.handle = CreateEventA(nullptr, FALSE, FALSE, nullptr); }

void wakeEventWait(WakeEvent& e, int ms) { WaitForSingleObject(e.handle, DWORD(ms)); }

void wakeEventClose(WakeEvent& e) {
    if (e.handle) CloseHandle(e.handle);
    e.handle = nullptr;
}

void outputLockInit(OutputLock& l) { InitializeCriticalSection(&l.section); }
void outputLockEnter(OutputLock& l) { EnterCriticalSection(&l.section); }
void outputLockLeave(OutputLock& l) { LeaveCriticalSection(&l.section); }
void outputLockDelete(OutputLock& l) { DeleteCriticalSection(&l.section); }

bool workerStart(WorkerThread& t, void (*body)(void*), void* arg) {
    t.body = body;
    t.arg = arg;
    DWORD id = 0;
    t.handle = CreateThread(nullptr, 0, workerEntry, &t, 0, &id);
    if (!t.handle) {
        const DWORD code = GetLastError();
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                       t.error, sizeof(t.error), nullptr);
        // The system's text ends in a line break; the reason is one line.
        DWORD len = n;
        while (len > 0 && (t.error[len - 1] == '\n' || t.error[len - 1] == '\r' || t.error[len - 1] == ' ')) --len;
        t.error[len] = '\0';
        // Without a text for the code, the code itself, written by the same
        // formatter (the C runtime's printf would add some 20 KB to the program).
        DWORD_PTR inserts[] = {DWORD_PTR(code)};
        if (len == 0 && FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "error %1!lu!", 0, 0,
                                       t.error, sizeof(t.error), reinterpret_cast<va_list*>(inserts)) == 0)
            t.error[0] = '\0';
        return false;
    }
    SetThreadPriority(t.handle, THREAD_PRIORITY_HIGHEST);  // not tested: normal priority still plays
    return true;
}

bool workerJoin(WorkerThread& t, int ms) {
    const bool ended = WaitForSingleObject(t.handle, DWORD(ms)) == WAIT_OBJECT_0;
    CloseHandle(t.handle);  // a thread still running keeps going without its handle
    t.handle = nullptr;
    return ended;
}

}  // namespace playtune
