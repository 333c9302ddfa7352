/*
 * Takes the current processor out of the calling thread's affinity mask, unless that would leave
 * the mask empty.
 */
#include "ui/toolkit/Meanwhile.h"

#include <pthread.h>
#include <sched.h>

void MoveToAnotherProcessor() {
    cpu_set_t others;
    const int here = sched_getcpu();
    if (here >= 0 && sched_getaffinity(0, sizeof others, &others) == 0) {
        CPU_CLR(here, &others);
        if (CPU_COUNT(&others) > 0)
            pthread_setaffinity_np(pthread_self(), sizeof others, &others);
    }
}
