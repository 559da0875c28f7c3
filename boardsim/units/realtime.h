// Real-time priority for the simulated units, as a board's init gives it.
//
// The daemons run SCHED_FIFO at simDaemonPriority, as the board's init
// script and systemd unit start them; the audio hardware models, which
// stand for the board's own clocked hardware, one step above. Both only
// ever sleep between frames and looks (never spin), so they cannot starve
// the machine; the kernel's real-time throttling stays as a backstop.
#pragma once

#include <string>

inline constexpr int simDaemonPriority = 50;
inline constexpr int simHardwarePriority = 51;

// Whether this process may give itself and its children real-time
// priority up to simHardwarePriority; when not, `why` says so.
bool simRealtimeAllowed(std::string* why);

// SCHED_FIFO at `priority` for the calling process and the threads it
// makes from then on; false when refused.
bool simRealtimeEnter(int priority);
