// The one clock of every wait and time stamp, on the board and in the
// simulator: CLOCK_MONOTONIC in nanoseconds, which no change of the time of
// day moves. Waits are absolute deadlines on it, so a loop that sleeps to
// the next tick does not drift by the time each pass takes.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

inline uint64_t monotonicNanos()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Sleeps until the clock reads `when` (at once when it is past). A caught
// signal does not end the sleep, unless `stop` is given and the handler set
// it: then the sleep ends early, so that a stop is seen at once.
inline void monotonicSleepUntil(uint64_t when, const volatile sig_atomic_t* stop = nullptr)
{
    timespec ts{static_cast<time_t>(when / 1000000000ull), static_cast<long>(when % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !(stop && *stop)) {
    }
}
