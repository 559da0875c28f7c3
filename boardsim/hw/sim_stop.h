// The simulator's one stop flag, for the hardware models, the units and the
// demo: each runs until a signal asks it to stop, and ends its waits then.
#pragma once

#include <csignal>

// The signal that asked the running program to stop (SIGINT, SIGTERM, or
// SIGHUP where it is caught), 0 until one does.
extern volatile sig_atomic_t simStopSignal;

// Catches SIGINT and SIGTERM (and SIGHUP, with `hangUp`: a closed terminal
// or ssh session stops the program like Ctrl-C) into simStopSignal. A call
// they interrupt is not restarted, so a blocking wait returns and sees the
// flag; monotonicSleepUntil(when, &simStopSignal) ends early too.
void simCatchStop(bool hangUp = false);

inline bool simStopRequested() { return simStopSignal != 0; }
