#include "board/sim/wait_clock.h"

#include "board/posix_calls.h"
#include "board/sim/wall_clock.h"

#include <mutex>
#include <unistd.h>

namespace {

// Under a lock, not in atomics: the board's 32-bit processor has no 64-bit
// atomic operations of its own.
std::mutex clockLock;
bool onPauses = false;
SimPauses pauses{0, 0};
// Where the clock that runs on pauses started, in whole seconds, and how far
// it has run since.
time_t monotonicStart = 0;
time_t wallStart = 0;
uint64_t runMicros = 0;
std::function<void(const SimPauses&)> pauseHook;

time_t runSeconds() { return static_cast<time_t>(runMicros / 1000000); }

}   // namespace

void simRunClockOnPauses(bool on)
{
    std::lock_guard<std::mutex> hold(clockLock);
    if (on && !onPauses) {
        monotonicStart = posixMonotonicSeconds();
        wallStart = ::time(nullptr);
        runMicros = 0;
    }
    onPauses = on;
}

bool simClockRunsOnPauses()
{
    std::lock_guard<std::mutex> hold(clockLock);
    return onPauses;
}

SimPauses simPauses()
{
    std::lock_guard<std::mutex> hold(clockLock);
    return pauses;
}

void simOnPause(std::function<void(const SimPauses&)> hook)
{
    std::lock_guard<std::mutex> hold(clockLock);
    pauseHook = std::move(hook);
}

time_t simMonotonicSeconds()
{
    std::lock_guard<std::mutex> hold(clockLock);
    return onPauses ? monotonicStart + runSeconds() : posixMonotonicSeconds();
}

time_t simWallSeconds()
{
    time_t now;
    {
        std::lock_guard<std::mutex> hold(clockLock);
        now = onPauses ? wallStart + runSeconds() : ::time(nullptr);
    }
    return now + simWallClockStep();
}

int simPause(unsigned micros)
{
    bool sleep;
    {
        std::lock_guard<std::mutex> hold(clockLock);
        sleep = !onPauses;
    }
    int rc = sleep ? ::usleep(micros) : 0;
    std::function<void(const SimPauses&)> hook;
    SimPauses now;
    {
        std::lock_guard<std::mutex> hold(clockLock);
        if (!sleep)
            runMicros += micros;
        ++pauses.count;
        pauses.micros += micros;
        now = pauses;
        hook = pauseHook;
    }
    // Outside the lock: the hook may read the clock.
    if (hook)
        hook(now);
    return rc;
}
