// A probe of the machine itself: a thread that asks to wake every
// millisecond, at the units' real-time priority, and records how late it
// woke. No daemon can be more punctual than the machine lets this thread
// be, so the figures go beside the link's, and a stall it saw tells a
// late frame that was the machine's from one that was the link's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint64_t simWakeProbePeriodNanos = 1000000;
// Wake-ups this much late or more are kept, with their time, as stalls.
inline constexpr uint64_t simWakeStallNanos = 5000000;

struct SimWakeStall {
    uint64_t due = 0;    // CLOCK_MONOTONIC ns: when the probe asked to wake
    uint64_t late = 0;   // how long after that it woke
};

struct SimWakeFigures {
    uint64_t wakes = 0;
    double averageUs = 0, medianUs = 0, p99Us = 0, maxUs = 0;
    std::vector<SimWakeStall> stalls;   // the first 100,000 of them
    std::string priority;               // "SCHED_FIFO 50", or "normal (why)"
};

// Starts the probe thread at SCHED_FIFO `priority` (0: normal scheduling).
// When the priority is refused, the probe runs at normal priority, and
// `*refused` (when given) says why; false only when no thread can start.
bool simWakeProbeStart(int priority, std::string* refused = nullptr);
// Stops it and returns what it saw.
SimWakeFigures simWakeProbeStop();

// Whether a moment `when` (ns) of a run fell in a stall of the machine at
// least `longest` long: one that began or lasted within `before` ns
// ahead of it.
bool simWakeHeldUp(const std::vector<SimWakeStall>& stalls, uint64_t when, uint64_t before, uint64_t longest,
                   const SimWakeStall** which = nullptr);
