#include "board/sim/wait_clock.h"

#include "board/posix_calls.h"
#include "board/sim/wall_clock.h"

#include <atomic>
#include <unistd.h>

namespace {

std::atomic<bool> onPauses{false};
std::atomic<uint64_t> pauseCount{0};
std::atomic<uint64_t> pauseMicros{0};
// Where the clock that runs on pauses started, in whole seconds, and how far
// it has run since.
time_t monotonicStart = 0;
time_t wallStart = 0;
std::atomic<uint64_t> runMicros{0};
std::function<void(const SimPauses&)> pauseHook;

} // namespace

void simRunClockOnPauses(bool on)
{
    if (!on || onPauses) {
        onPauses = on;
        return;
    }
    monotonicStart = posixMonotonicSeconds();
    wallStart = ::time(nullptr);
    runMicros = 0;
    onPauses = true;
}

bool simClockRunsOnPauses() { return onPauses; }

SimPauses simPauses() { return {pauseCount.load(), pauseMicros.load()}; }

void simOnPause(std::function<void(const SimPauses&)> hook) { pauseHook = std::move(hook); }

time_t simMonotonicSeconds()
{
    if (!onPauses)
        return posixMonotonicSeconds();
    return monotonicStart + static_cast<time_t>(runMicros / 1000000);
}

time_t simWallSeconds()
{
    time_t now = onPauses ? wallStart + static_cast<time_t>(runMicros / 1000000) : ::time(nullptr);
    return now + simWallClockStep();
}

int simPause(unsigned micros)
{
    int rc = 0;
    if (onPauses)
        runMicros += micros;
    else
        rc = ::usleep(micros);
    ++pauseCount;
    pauseMicros += micros;
    if (pauseHook)
        pauseHook(simPauses());
    return rc;
}
