// The processes of the peer comparison: the programs it starts (the
// simulator's demo, the two GStreamer pipelines), how they end, and the CPU
// time each process of a run has used.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

// Set by Ctrl-C or SIGTERM; every wait of the comparison gives up on it.
extern volatile sig_atomic_t peerInterrupted;
void peerCatchInterrupt();

struct PeerChild {
    std::string name;   // for messages: "GStreamer receiver", ...
    std::string log;    // its standard output and error
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
};

// Starts argv[0] (looked up in PATH) in a process group of its own, killed
// with the driver, reading /dev/null, writing its output to `c->log`, with
// `fd3` (when >= 0) as its descriptor 3. False after a message.
bool peerSpawn(PeerChild* c, const std::vector<std::string>& argv, int fd3 = -1);
// True once the child has ended; `wait` blocks until it does.
bool peerReap(PeerChild* c, bool wait);
// Sends `sig`, waits up to `seconds` for the end, then kills it.
void peerStop(PeerChild* c, int sig, double seconds);
// How a reaped child ended, in words ("exit status 1", "signal Killed").
std::string peerHowEnded(const PeerChild& c);
// Waits until the child's log holds `text`: false when the child ended, the
// time ran out or the driver was interrupted.
bool peerWaitForLog(PeerChild* c, const std::string& text, double seconds);
// The last lines of the child's log, for a failure message.
std::string peerLogTail(const PeerChild& c, size_t lines = 15);

// CPU time (user and system, every thread) that process `pid` has used so
// far, in seconds, from the kernel's per-process CPU clock (nanoseconds, where
// utime + stime in /proc/PID/stat count 10 ms ticks); -1 when it cannot be read.
double peerCpuSeconds(pid_t pid);

// CLOCK_MONOTONIC in seconds.
double peerNow();
