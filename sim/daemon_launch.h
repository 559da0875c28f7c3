// Starting a simulated unit's daemon.
#pragma once

// Starts the daemon on the attached board, unless its peer lies outside
// loopback while it would run in the machine's own network namespace.
int simRunDaemon();
