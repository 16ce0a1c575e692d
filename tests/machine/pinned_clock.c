// Preloaded into pc98host by the save/load sweep: the host's wall clock
// stands still at the time PC98_PINNED_TIME gives (seconds since 1970; a
// fixed default without it), so that a run and its stopped copy read the same
// calendar. Every other clock passes through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

typedef int (*ClockGettime)(clockid_t, struct timespec *);

__attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec *ts) {
    if (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE) {
        const char *pinned = getenv("PC98_PINNED_TIME");
        ts->tv_sec = pinned ? (time_t)strtoll(pinned, NULL, 10) : (time_t)1700000000;
        ts->tv_nsec = 0;
        return 0;
    }
    static ClockGettime next;
    if (!next) next = (ClockGettime)dlsym(RTLD_NEXT, "clock_gettime");
    return next ? next(id, ts) : -1;
}
