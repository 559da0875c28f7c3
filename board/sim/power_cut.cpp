#include "board/sim/power_cut.h"

#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

int powerCutCountdown = 0;

// Bytes this process has written to each file a power-cut switch names.
std::mutex writtenLock;
std::map<std::string, uint64_t, std::less<>> bytesWritten;

// File-changing calls of this process on each file a power-cut-at switch names.
std::map<std::string, uint64_t, std::less<>> callsMade;

}   // namespace

void simCutPowerAtStep(int step) { powerCutCountdown = step; }

bool simPowerCutNow() { return powerCutCountdown > 0 && --powerCutCountdown == 0; }

void simPowerCut() { ::_exit(simPowerCutStatus); }

uint64_t simBytesBeforePowerCut(std::string_view file, uint64_t limit, uint64_t count)
{
    std::lock_guard<std::mutex> hold(writtenLock);
    auto it = bytesWritten.try_emplace(std::string(file), 0).first;
    uint64_t before = it->second;
    it->second += count;
    return before + count <= limit ? count : (before >= limit ? 0 : limit - before);
}

bool simPowerCutStepReached(std::string_view file, uint64_t step)
{
    std::lock_guard<std::mutex> hold(writtenLock);
    auto it = callsMade.try_emplace(std::string(file), 0).first;
    return ++it->second == step;
}
