#include "boardsim/units/realtime.h"

#include <cstring>
#include <pthread.h>
#include <sched.h>

namespace {

void* nothing(void*) { return nullptr; }

}   // namespace

bool simRealtimeAllowed(std::string* why)
{
    // Asked of the kernel itself: root may still be refused (a container, a
    // control group without real-time time), and a user with RLIMIT_RTPRIO
    // may not.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    sched_param param{};
    param.sched_priority = simHardwarePriority;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &param);
    pthread_t probe;
    int rc = pthread_create(&probe, &attr, nothing, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        *why = std::string("SCHED_FIFO ") + std::to_string(simHardwarePriority) + " refused (" + strerror(rc) +
               "): it needs root or a RLIMIT_RTPRIO of " + std::to_string(simHardwarePriority);
        return false;
    }
    pthread_join(probe, nullptr);
    return true;
}

bool simRealtimeEnter(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(0, SCHED_FIFO, &param) == 0;
}
