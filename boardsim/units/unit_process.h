// The processes of a simulated unit (a daemon, a hardware model, a helper):
// started in a process group of their own with their output in a log,
// reaped with their resource use, and stopped in order.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>

struct SimCpuTimes {
    double user = 0, system = 0;   // seconds
};

struct SimUnitProcess {
    std::string name;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;               // wait status, once reaped
    rusage usage{};               // its resource use, once reaped
    SimCpuTimes streamCpu{};      // its CPU time over a stretch the caller measures (simUnitCpu)
    double streamCpuClock = -1;   // the same from its CPU clock (nanoseconds, where the above counts ticks); -1: unread
};

// Forks `body` as the unit's process (`program` names the caller in a
// message when the fork fails): its own process group (Ctrl-C reaches
// only the caller, which stops everything in order), killed when the caller
// dies, its output appended to logPath, inside network namespace `netns`
// when one is named. Its exit status is body's return value.
bool simUnitSpawn(const char* program, SimUnitProcess* unit, const std::string& netns, const std::string& logPath,
                  const std::function<int()>& body);

// True once the unit has ended (and is reaped); waits for it when `wait`.
bool simUnitReap(SimUnitProcess* unit, bool wait);

// Sends `sig`, allows `seconds`, then kills it; reaped either way.
void simUnitStop(SimUnitProcess* unit, int sig, double seconds = 2);

// The CPU time a live unit has used so far, all threads, from the kernel's
// per-process CPU clock, in seconds; -1 when it cannot be read.
double simUnitCpuClock(const SimUnitProcess& unit);

// The CPU time (user and system) a reaped unit used, in seconds.
double simUnitCpuSeconds(const SimUnitProcess& unit);

// The CPU time of a running unit so far, all its threads, from
// /proc/PID/stat; false when it has ended or cannot be read.
bool simUnitCpu(const SimUnitProcess& unit, SimCpuTimes* times);

// How a reaped unit ended, in words ("exit status 1", "signal Killed").
std::string simUnitHowEnded(const SimUnitProcess& unit);

// Waits until the log holds `text`; false when the unit ended first, time
// ran out or `*interrupted` was set.
bool simUnitWaitForLog(SimUnitProcess* unit, const std::string& logPath, const std::string& text, double seconds,
                       const volatile sig_atomic_t* interrupted);
