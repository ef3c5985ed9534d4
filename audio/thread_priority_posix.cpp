#include "audio/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace playtune {

bool raiseThreadPriority() {
    // A lower nice value for this thread alone (Linux keeps nice per thread).
    // Real-time scheduling is not asked for: a slow render at real-time
    // priority could starve the rest of the system.
    constexpr int kRaisedNice = -10;
    const id_t tid = id_t(syscall(SYS_gettid));
    return setpriority(PRIO_PROCESS, tid, kRaisedNice) == 0;
}

}  // namespace playtune
