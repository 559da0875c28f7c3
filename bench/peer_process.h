// The processes of the peer comparison: the programs it starts (the
// simulator's demo, the two GStreamer pipelines), how they end, and the CPU
// time each process of a run has used.
#pragma once

#include "boardsim/units/unit_process.h"

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

// Set by Ctrl-C or SIGTERM; every wait of the comparison gives up on it.
extern volatile sig_atomic_t peerInterrupted;
void peerCatchInterrupt();

// A program the comparison starts: a process of the simulator's unit
// helpers (reaped, stopped and waited on with simUnitReap, simUnitStop,
// simUnitWaitForLog, simUnitHowEnded), and the log of its output.
struct PeerChild {
    SimUnitProcess process;   // process.name for messages: "GStreamer receiver", ...
    std::string log;          // its standard output and error
};

PeerChild peerChild(const std::string& name, const std::string& log);

// Starts argv[0] (looked up in PATH) as a unit process (its own process
// group, killed with the driver), reading /dev/null, writing its output to
// `c->log`, with `fd3` (when >= 0) as its descriptor 3, inside network
// namespace `netns` when one is named, at SCHED_FIFO `priority` when it is
// above 0 and the machine allows it. False after a message.
bool peerSpawn(PeerChild* c, const std::vector<std::string>& argv, int fd3 = -1, const std::string& netns = "",
               int priority = 0);
// The last lines of the child's log, for a failure message.
std::string peerLogTail(const PeerChild& c, size_t lines = 15);

// CPU time (user and system, every thread) that process `pid` has used so
// far, in seconds, from the kernel's per-process CPU clock (nanoseconds, where
// utime + stime in /proc/PID/stat count 10 ms ticks); -1 when it cannot be read.
double peerCpuSeconds(pid_t pid);

// Context switches of every thread of process `pid` so far (voluntary and
// not): each is a wake-up of a thread that slept or waited, or a
// preemption; -1 when they cannot be read.
long long peerContextSwitches(pid_t pid);

// CLOCK_MONOTONIC in seconds.
double peerNow();
