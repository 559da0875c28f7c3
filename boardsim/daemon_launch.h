// Starting a simulated unit's daemon.
#pragma once

// Held (flock) by the daemon running on a board, for its whole run.
inline constexpr const char* simDaemonLockPath = "/sim/daemon.lock";

// Starts the daemon on the attached board, unless one runs there already
// or its peer lies outside loopback while it would run in the machine's
// own network namespace (a message and status 2).
// realNetwork: the unit may send off loopback from the machine's own network.
int simRunDaemon(bool realNetwork = false);
