// The one clock of the audio paths' waits: CLOCK_MONOTONIC in nanoseconds,
// which no change of the time of day moves.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>

inline uint64_t audioClockNanos()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Sleeps until the clock reads `when` (at once when it is past).
inline void audioSleepUntil(uint64_t when)
{
    timespec ts{static_cast<time_t>(when / 1000000000ull), static_cast<long>(when % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
